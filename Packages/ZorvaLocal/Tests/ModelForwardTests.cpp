/*
 * Runs small generated models through loading and forward passes, and checks how the loader
 * answers faulty folders and configurations. The numeric tests share one path: loadTiny writes a
 * model folder and loads it with chosen precisions, makeCache gives a run its own state, and
 * forward adds tokens to that cache while filling the logits. One test holds the results against
 * stored reference values; others compare two runs that differ in chunking, input precision or
 * cache format. Runs being compared must be fed the same tokens in the same order, because the
 * cache carries what came before.
 */
#include "RealTokenizers.hpp"
#include "TempFolder.hpp"
#include "TinyModels.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace zorva::local {
namespace {
namespace modelForwardTests {

using testing::TempFolder;

// By default decoding uses 8-bit inputs, the prompt float inputs, and the cache the loader's own
// default type. Tests that compare numbers closely override these, because each rounding would add
// to the difference being measured. The folder carries the model's name, so one TempFolder can
// hold several models.
std::unique_ptr<Model>
loadTiny(const TempFolder &folder, const testing::TinyModel &tiny, std::size_t threads = 3,
         kernels::InputPrecision decodeInputs = kernels::InputPrecision::int8,
         kernels::InputPrecision promptInputs = kernels::InputPrecision::floats,
         DType cacheElements = ModelLoadOptions{}.cacheElements) {
    testing::writeTinyModel(folder.path() / tiny.name, tiny);
    return Model::load(folder.path() / tiny.name,
                       {threads, decodeInputs, promptInputs, cacheElements}, {}, {});
}

// On a tie the lowest token id wins, as max_element returns the first maximum.
std::size_t argmax(const std::vector<float> &logits) {
    return static_cast<std::size_t>(
        std::distance(logits.begin(), std::max_element(logits.begin(), logits.end())));
}

// ZORVA_WRITE_TINY_MODELS=<folder> writes the model folders for the reference script instead.
TEST(TinyModelForwardTest, EveryArchitectureAndFormatMatchesTheReferenceForwardPass) {
    // With the variable set, the test only writes folders; GTEST_SKIP returns from it, so no
    // comparison runs.
    if (const char *out = std::getenv("ZORVA_WRITE_TINY_MODELS")) {
        for (const auto &tiny : testing::tinyModels()) {
            testing::writeTinyModel(std::filesystem::path(out) / tiny.name, tiny);
        }
        GTEST_SKIP() << "model folders written to " << out;
    }
    const auto goldens = testing::readGoldenValues(testing::fixture("tiny-forward-golden.txt"), 1);
    const TempFolder folder;
    const auto prompt = testing::tinyPrompt();
    for (const auto &tiny : testing::tinyModels()) {
        SCOPED_TRACE(tiny.name);
        const auto golden = goldens.find(tiny.name);
        ASSERT_NE(golden, goldens.end());
        // The reference holds one row of vocabulary logits for each prompt position, laid end to
        // end. With another total the index arithmetic below would not fit, so the test stops
        // here.
        ASSERT_EQ(golden->second.size(), prompt.size() * testing::tinyVocab);
        // The exact path: float prompt inputs and keys and values kept in f32.
        const auto model = loadTiny(folder, tiny, 3, kernels::InputPrecision::int8,
                                    kernels::InputPrecision::floats, DType::f32);
        const auto cache = model->makeCache();
        std::vector<float> logits;
        // The true asks for the logits of all positions; with false, as in the decoding tests,
        // only the last position's row comes back.
        model->forward(prompt, *cache, logits, true, {});
        ASSERT_EQ(logits.size(), golden->second.size());
        // The tolerance has a fixed and a relative part: for a reference of 10 it is 0.002 + 0.02
        // = 0.022, and near zero the fixed 0.002 remains. The failure text splits the flat index
        // into position and token.
        for (std::size_t i = 0; i < logits.size(); ++i) {
            // float32 arithmetic against a float64 reference over the same stored weights.
            ASSERT_NEAR(logits[i], golden->second[i], 2e-3 + 2e-3 * std::abs(golden->second[i]))
                << "position " << i / testing::tinyVocab << ", token " << i % testing::tinyVocab;
        }
    }
}

TEST(TinyModelForwardTest, IncrementalDecodingMatchesOneBatch) {
    const TempFolder folder;
    const auto prompt = testing::tinyPrompt();
    for (const auto &tiny : testing::tinyModels()) {
        SCOPED_TRACE(tiny.name);
        // Float inputs for single tokens too and an f32 cache, so that both sides round alike
        // (a batch sums its products in another order than a single token).
        const auto model = loadTiny(folder, tiny, 2, kernels::InputPrecision::floats,
                                    kernels::InputPrecision::floats, DType::f32);
        const auto batch = model->makeCache();
        std::vector<float> all;
        model->forward(prompt, *batch, all, true, {});
        // The same model with a fresh cache; reusing the first would add the prompt behind the
        // batch's tokens.
        const auto stepwise = model->makeCache();
        std::vector<float> step;
        // Uneven chunks: 2, then 3, then one at a time.
        std::size_t at = 0;
        // The chunks add up to 9, which has to be the prompt's length for the token lists to agree
        // at the end; a longer prompt needs more chunks.
        for (const std::size_t chunk : {2u, 3u, 1u, 1u, 1u, 1u}) {
            model->forward(std::span(prompt).subspan(at, chunk), *stepwise, step, false, {});
            // Once advanced, at - 1 is the last position fed. After the first chunk at is 2, so
            // step is compared with the batch's row 1.
            at += chunk;
            const auto row =
                all.begin() + static_cast<std::ptrdiff_t>((at - 1) * testing::tinyVocab);
            for (std::size_t i = 0; i < step.size(); ++i) {
                ASSERT_NEAR(step[i], row[static_cast<std::ptrdiff_t>(i)], 1e-4f) << "after " << at;
            }
        }
        EXPECT_EQ(stepwise->tokens(), batch->tokens());
    }
}

// Logits move by at most 2 % of the largest one; the greedy token holds wherever the float
// path's lead over the second token is wider than twice that. The float token is fed to both.
// 8-bit inputs for decode alone, then for the prompt batch too, where every cached position
// carries its rounding (3.5 %; the tiny models reach 2.8 %). Both keep f32 caches, so that only
// the inputs differ.
TEST(TinyModelForwardTest, EightBitInputsKeepTheGreedyTokens) {
    const TempFolder folder;
    const auto prompt = testing::tinyPrompt();
    for (const auto &[promptInputs, relative] : {std::pair{kernels::InputPrecision::floats, 0.02f},
                                                 {kernels::InputPrecision::int8, 0.035f}}) {
        for (const auto &tiny : testing::tinyModels()) {
            if (!tiny.quant) {
                continue;
            }
            SCOPED_TRACE(tiny.name +
                         (promptInputs == kernels::InputPrecision::int8 ? " int8 prompt" : ""));
            // The yardstick: it stays on floats in both rounds, while promptInputs changes only
            // the second model.
            const auto floats = loadTiny(folder, tiny, 2, kernels::InputPrecision::floats,
                                         kernels::InputPrecision::floats, DType::f32);
            const auto int8 =
                loadTiny(folder, tiny, 2, kernels::InputPrecision::int8, promptInputs, DType::f32);
            const auto floatCache = floats->makeCache();
            const auto int8Cache = int8->makeCache();
            std::vector<float> expected;
            std::vector<float> actual;
            floats->forward(prompt, *floatCache, expected, false, {});
            int8->forward(prompt, *int8Cache, actual, false, {});
            int decided = 0;
            for (int step = 0; step < 6; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                ASSERT_EQ(actual.size(), expected.size());
                float largest = 0;
                for (const float logit : expected) {
                    largest = std::max(largest, std::abs(logit));
                }
                // With a largest logit of 10 and 2 %, this is 0.2. The leader may drop by 0.2
                // while the runner-up rises by 0.2, so only a lead above 0.4 makes the greedy
                // token certain; closer steps stay undecided.
                const float tolerance = relative * largest;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_NEAR(actual[i], expected[i], tolerance) << "token " << i;
                }
                const auto token = argmax(expected);
                // Sorted in a copy, because expected is still needed in token order. Only the two
                // largest values are put in place, which requires a vocabulary of at least two.
                auto sorted = expected;
                std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(),
                                  std::greater<>());
                if (sorted[0] - sorted[1] > 2 * tolerance) {
                    EXPECT_EQ(argmax(actual), token);
                    ++decided;
                }
                // Chosen from the float logits before the next pass overwrites them. Feeding it to
                // both models keeps their caches on the same text, so a different choice in one
                // step cannot spill into the next. It needs a variable of its own because the span
                // only points at it.
                const auto next = static_cast<std::int32_t>(token);
                floats->forward(std::span(&next, 1), *floatCache, expected, false, {});
                int8->forward(std::span(&next, 1), *int8Cache, actual, false, {});
            }
            // At least two of the six steps must have a clear lead; otherwise the token comparison
            // could pass without having run.
            EXPECT_GE(decided, 2);
        }
    }
}

// Keys and values cached as f16 (the default) move the logits of every architecture by at most
// 0.1 % of the largest one against an f32 cache (the tiny models reach 0.04 %), and keep the
// greedy token wherever the f32 path leads by more than twice that; the cache holds half the
// bytes. Float inputs on both sides, the f32 path's token fed to both.
TEST(TinyModelForwardTest, AHalfCacheKeepsTheGreedyTokensInHalfTheBytes) {
    const TempFolder folder;
    const auto prompt = testing::tinyPrompt();
    EXPECT_EQ(ModelLoadOptions{}.cacheElements, DType::f16);
    // Counted over all models together, unlike in the 8-bit test, where each model has its own
    // count.
    int decided = 0;
    for (const auto &tiny : testing::tinyModels()) {
        SCOPED_TRACE(tiny.name);
        const auto exact = loadTiny(folder, tiny, 2, kernels::InputPrecision::floats,
                                    kernels::InputPrecision::floats, DType::f32);
        const auto halves = loadTiny(folder, tiny, 2, kernels::InputPrecision::floats,
                                     kernels::InputPrecision::floats, DType::f16);
        const auto exactCache = exact->makeCache();
        const auto halfCache = halves->makeCache();
        std::vector<float> expected;
        std::vector<float> actual;
        exact->forward(prompt, *exactCache, expected, false, {});
        halves->forward(prompt, *halfCache, actual, false, {});
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            float largest = 0;
            for (const float logit : expected) {
                largest = std::max(largest, std::abs(logit));
            }
            const float tolerance = 1e-3f * largest;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_NEAR(actual[i], expected[i], tolerance) << "token " << i;
            }
            const auto token = argmax(expected);
            auto sorted = expected;
            std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
            if (sorted[0] - sorted[1] > 2 * tolerance) {
                EXPECT_EQ(argmax(actual), token);
                ++decided;
            }
            const auto next = static_cast<std::int32_t>(token);
            exact->forward(std::span(&next, 1), *exactCache, expected, false, {});
            halves->forward(std::span(&next, 1), *halfCache, actual, false, {});
        }
        // Convolution layers keep their f32 inputs; the attention layers' rows halve.
        const auto &c = exact->config();
        // Counts the false entries of convLayers, so a model without convolutions must still carry
        // one false per layer.
        const auto attentionLayers =
            static_cast<std::int64_t>(std::count(c.convLayers.begin(), c.convLayers.end(), false));
        // Negative, as the f16 cache is the smaller one; the next line turns the sign back. Of the
        // factors there, the first 2 stands for keys and values, and the last for the bytes saved
        // per element, 4 - 2.
        const std::int64_t halvedBytes = halfCache->byteCount() - exactCache->byteCount();
        EXPECT_EQ(-halvedBytes, attentionLayers * 256 * 2 * c.kvHeads * c.headDim * 2);
    }
    // Evaluated from left to right: 6 × 16 = 96, × 3 = 288, / 4 = 72 steps with a clear lead.
    EXPECT_GE(decided, 6 * 16 * 3 / 4);
}

// Gives the message of the ZorvaError, or an empty text when loading succeeds. Callers search the
// result for a fragment, so an unexpected success fails them just as a wrong message does. Other
// exception types pass through and fail the test.
std::string loadError(const std::filesystem::path &folder) {
    try {
        (void)Model::load(folder, {1}, {}, {});
    } catch (const core::ZorvaError &error) {
        return error.message();
    }
    return "";
}

TEST(ModelLoadTest, FaultyFoldersFailWithASentence) {
    const TempFolder folder;
    const auto &tiny = testing::tinyModel("qwen2-q4");
    const auto path = folder.path() / "model";
    EXPECT_NE(loadError(path).find("config.json is missing from “model”"), std::string::npos);

    // Starts from a freshly written folder, so that faults do not pile up from case to case. The
    // text to replace must match the writer's spacing exactly, and only its first occurrence
    // changes.
    const auto rewriteConfig = [&](const std::string &from, const std::string &to) {
        testing::writeTinyModel(path, tiny);
        std::ifstream in(path / "config.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(path / "config.json", std::ios::trunc) << text;
    };
    // A row gives the text to find, its replacement and a fragment of the message. The weights
    // stay as written, for two layers and 96 tokens, so raising a count makes the configuration
    // ask for a tensor that doesn't exist (layer index 2) or has another shape (97×64). The 1e300
    // is valid JSON but far beyond the integer range.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {R"("model_type":"qwen2")", R"("model_type":"mamba9")",
         "The architecture “mamba9” is not one that"},
        {R"("num_hidden_layers":2)", R"("num_hidden_layers":3)",
         "“model.layers.2.self_attn.q_proj.weight” that this architecture needs"},
        {R"("hidden_size":64)", R"("hidden_size":-64)", "invalid “hidden_size”"},
        {R"("num_key_value_heads":2)", R"("num_key_value_heads":3)",
         "invalid “num_key_value_heads”"},
        {R"("vocab_size":96)", R"("vocab_size":97)", "where the configuration needs 97×64"},
        {R"("intermediate_size":128)", R"("intermediate_size":1e300)",
         "invalid “intermediate_size”"},
        {R"("bits":4)", R"("bits":4,"mode":"nvfp4")", "mode “nvfp4”"},
        {R"("model_type":"qwen2")",
         R"("model_type":"qwen2","rope_scaling":{"rope_type":"dynamic","factor":2})",
         "rotary scaling “dynamic”"},
        {R"("model_type":"qwen2")",
         R"("model_type":"qwen2","rope_scaling":{"type":"mrope","mrope_section":[2,3,4]})",
         "invalid “rope_scaling.mrope_section”"},
        {R"("rms_norm_eps":1e-5)", R"("rms_norm_eps":-1)",
         "invalid “rms_norm_eps”: the normalisation’s epsilon must be a positive number"},
        {R"("rope_theta":10000.0)", R"("rope_theta":0)",
         "invalid “rope_theta”: the rotary base must be a positive number"},
    };
    for (const auto &[from, to, expected] : cases) {
        rewriteConfig(from, to);
        EXPECT_NE(loadError(path).find(expected), std::string::npos)
            << to << ": " << loadError(path);
    }
    // Writing the folder again undoes the last fault, so that the missing weights are the only
    // thing wrong.
    testing::writeTinyModel(path, tiny);
    std::filesystem::remove(path / "model.safetensors");
    EXPECT_NE(loadError(path).find("no weights"), std::string::npos);
}

// A folder's files are read from the folder itself: one that links elsewhere is refused.
TEST(ModelLoadTest, FilesThatAreSymbolicLinksAreNotFollowed) {
    const TempFolder folder;
    const auto &tiny = testing::tinyModel("qwen2-q4");
    testing::writeTinyModel(folder.path() / "outside", tiny);
    const auto path = folder.path() / "model";
    // Rebuilds the folder and turns one file into a link. For the configuration and the weights
    // the target is a well-formed copy outside, so the refusal cannot come from bad contents.
    const auto linked = [&](const std::string &name, const std::string &target) {
        std::filesystem::remove_all(path);
        testing::writeTinyModel(path, tiny);
        std::filesystem::remove(path / name);
        std::filesystem::create_symlink(folder.path() / "outside" / target, path / name);
    };
    linked("config.json", "config.json");
    EXPECT_NE(loadError(path).find("“config.json” is a symbolic link"), std::string::npos)
        << loadError(path);
    linked("model.safetensors", "model.safetensors");
    EXPECT_NE(loadError(path).find("“model.safetensors” is a symbolic link"), std::string::npos)
        << loadError(path);
    // A shard named by the index, itself a link.
    linked("model-00001-of-00001.safetensors", "model.safetensors");
    // With the single weights file gone, the index is what leads the loader to the shard.
    std::filesystem::remove(path / "model.safetensors");
    std::ofstream(path / "model.safetensors.index.json")
        << R"({"weight_map": {"model.embed_tokens.weight": "model-00001-of-00001.safetensors"}})";
    EXPECT_NE(loadError(path).find("is a symbolic link"), std::string::npos) << loadError(path);
    linked("model.safetensors.index.json", "config.json");
    EXPECT_NE(loadError(path).find("cannot be read"), std::string::npos) << loadError(path);
}

// A published gemma3 configuration leaves most of its language model to the architecture's
// defaults.
TEST(ModelLoadTest, AGemma3ConfigurationTakesTheArchitecturesDefaults) {
    const auto c = ArchitectureConfig::fromJSON(*core::JSONValue::parse(
        R"({"model_type":"gemma3","text_config":{"hidden_size":2560,)"
        R"("intermediate_size":10240,"model_type":"gemma3_text","num_hidden_layers":34,)"
        R"("rope_scaling":{"factor":8.0,"rope_type":"linear"},"sliding_window":1024},)"
        R"("vision_config":{"hidden_size":1152,"image_size":896}})"));
    // hidden_size appears under vision_config as well; 2560 shows that the one from text_config
    // was taken.
    EXPECT_EQ(c.hiddenSize, 2560);
    EXPECT_EQ(c.layers, 34);
    EXPECT_EQ(c.heads, 8);
    EXPECT_EQ(c.kvHeads, 4);
    // Not derived from the other sizes, as 2560 / 8 would be 320. The query scale below fits it: 1
    // / √256 = 1/16.
    EXPECT_EQ(c.headDim, 256);
    EXPECT_EQ(c.vocabSize, 262208);
    EXPECT_FLOAT_EQ(c.queryScale, 1.0f / 16);
    EXPECT_EQ(c.slidingWindow, 1024);
    // Index 4 attends through the window of 1024 tokens, index 5 does not. The two kinds of layer
    // use different rotary bases: the local one goes with the window.
    EXPECT_TRUE(c.slidingLayers[4]);
    EXPECT_FALSE(c.slidingLayers[5]);
    EXPECT_DOUBLE_EQ(c.ropeTheta, 1000000.0);
    EXPECT_DOUBLE_EQ(c.localRopeTheta, 10000.0);
    EXPECT_EQ(c.ropeScaling.kind, RopeScaling::Kind::linear);
    EXPECT_TRUE(c.gemmaNorms);
    EXPECT_TRUE(c.tiedEmbeddings);
}

TEST(ModelLoadTest, TheLayoutOfLfm2AndQwen3MoeComesFromTheirConfiguration) {
    const auto parse = [](const std::string &text) {
        return ArchitectureConfig::fromJSON(*core::JSONValue::parse(text));
    };
    const std::string common =
        R"("hidden_size":2048,"num_hidden_layers":4,"num_attention_heads":32,)"
        R"("num_key_value_heads":8,"vocab_size":65536)";
    // The feed-forward width derived from the nominal one; attention layers by index; the
    // rotary base where newer configurations keep it.
    const auto lfm = parse(R"({"model_type":"lfm2",)" + common +
                           R"(,"block_ff_dim":12288,"intermediate_size":12288,)"
                           R"("full_attn_idxs":[2],"rope_parameters":{"rope_theta":500000.0}})");
    // Two thirds of the nominal width: 12288 × 2 / 3 = 8192.
    EXPECT_EQ(lfm.intermediateSize, 8192);
    // full_attn_idxs names only index 2, so the other three layers are convolutions. The head
    // width below follows from 2048 / 32 = 64.
    EXPECT_EQ(lfm.convLayers, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(lfm.convKernel, 3);
    EXPECT_EQ(lfm.headDim, 64);
    EXPECT_TRUE(lfm.tiedEmbeddings);
    EXPECT_DOUBLE_EQ(lfm.ropeTheta, 500000.0);
    EXPECT_DOUBLE_EQ(lfm.normEps, 1e-5);
    const auto moe = parse(R"({"model_type":"qwen3_moe",)" + common +
                           R"(,"intermediate_size":6144,"num_experts":128,)"
                           R"("num_experts_per_tok":8,"moe_intermediate_size":768,)"
                           R"("decoder_sparse_step":2,"mlp_only_layers":[3]})");
    // A step of 2 makes indices 1 and 3 sparse; mlp_only_layers then takes index 3 out again,
    // which leaves index 1.
    EXPECT_EQ(moe.sparseLayers, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(moe.experts, 128);
    EXPECT_EQ(moe.expertsPerToken, 8);
    EXPECT_FALSE(moe.normalizeTopK);
    // Choosing 5 experts out of 4 is impossible and has to fail while the configuration is read,
    // before any weights are needed.
    EXPECT_THROW((void)parse(R"({"model_type":"qwen3_moe",)" + common +
                             R"(,"intermediate_size":64,"num_experts":4,"num_experts_per_tok":5,)"
                             R"("moe_intermediate_size":64})"),
                 core::ZorvaError);
}

TEST(ModelLoadTest, ProgressReachesOneAndCancellationStopsTheLoad) {
    const TempFolder folder;
    const auto &tiny = testing::tinyModel("llama-f16");
    testing::writeTinyModel(folder.path() / "m", tiny);
    std::vector<double> reported;
    const auto model =
        Model::load(folder.path() / "m", {2}, [&](double f) { reported.push_back(f); }, {});
    ASSERT_FALSE(reported.empty());
    // Equal neighbours are allowed; the reported values just must not fall.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    EXPECT_EQ(model->threads(), 2u);

    // Cancels from inside the second report. That the count stays at 2 shows that the load notices
    // the request before it reports again; the exception alone would not tell an early stop from a
    // late one.
    std::stop_source stop;
    std::size_t calls = 0;
    EXPECT_THROW((void)Model::load(
                     folder.path() / "m", {1},
                     [&](double) {
                         if (++calls == 2) {
                             stop.request_stop();
                         }
                     },
                     stop.get_token()),
                 core::CancellationError);
    EXPECT_EQ(calls, 2u);
}

TEST(ModelLoadTest, TheVisionEntryAnswersUnsupportedModelType) {
    const TempFolder folder;
    testing::writeTinyModel(folder.path() / "m", testing::tinyModel("gemma3-f16"));
    try {
        Model::loadVision(folder.path() / "m");
    } catch (const core::ZorvaError &error) {
        EXPECT_EQ(error.message(), "Unsupported model type “gemma3_text” for image input: " +
                                       runtimeNameAndVersion() + " has no vision architecture.");
    }
}

TEST(ModelForwardTest, CancellationIsSeenBetweenLayersAndTokensOutsideTheVocabularyFail) {
    const TempFolder folder;
    const auto model = loadTiny(folder, testing::tinyModel("llama-f16"));
    const auto cache = model->makeCache();
    std::vector<float> logits;
    std::stop_source stop;
    // Requested before the pass starts. The cache length has to stay 0, because a cancelled pass
    // must not leave tokens behind in a cache that is used again below.
    stop.request_stop();
    EXPECT_THROW(model->forward(testing::tinyPrompt(), *cache, logits, false, stop.get_token()),
                 core::CancellationError);
    EXPECT_EQ(cache->length(), 0u);
    // Valid ids run from 0 to tinyVocab - 1. The valid 3 in front shows that one bad token fails
    // the whole batch.
    const std::vector<std::int32_t> outside = {3, static_cast<std::int32_t>(testing::tinyVocab)};
    EXPECT_THROW(model->forward(outside, *cache, logits, false, {}), core::ZorvaError);
    const std::vector<std::int32_t> negative = {-1};
    EXPECT_THROW(model->forward(negative, *cache, logits, false, {}), core::ZorvaError);
}

} // namespace modelForwardTests
} // namespace
} // namespace zorva::local
