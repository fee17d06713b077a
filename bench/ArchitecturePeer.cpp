// Greedy agreement with the peer engine on the convolution and mixture-of-experts
// architectures: writes the tiny random-weight lfm2 and qwen3_moe models of the tests, the same
// weights as model.gguf in F32 under the peer's tensor names, and our greedy continuation of the
// tests' prompt, for bench/runtime-peer/greedy to compare with the peer's.
//   zorva-architecture-peer <folder> <tokens>
// Each model's folder gets config.json, model.safetensors, model.gguf and ours.txt (the ids).
#include "GgufWriter.hpp"
#include "TinyModels.hpp"
#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Model/KVCache.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorva::local;
namespace bench = zorva::bench;

// Turns two tiny test models into the same weights in two formats, plus a list of token ids to
// compare. For each model, main writes the safetensors folder, loads it for its parsed
// configuration, has writeGguf convert it and has greedy decode from it. The folder must be
// written first, since the later steps all read it back. writeGguf widens each tensor to 32-bit
// floats, renames it or files it under its expert stack, and reverses its dimensions. Errors are
// thrown from any depth and end the program in main with exit code 1.
std::vector<float> floatsOf(const TensorView &tensor) {
    std::vector<float> values(static_cast<std::size_t>(tensor.elementCount()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto *at = tensor.bytes.data();
        std::uint16_t bits = 0;
        switch (tensor.dtype) {
        case DType::f32:
            // Copied with memcpy rather than read through a float pointer, so the tensor's bytes
            // need no alignment.
            std::memcpy(&values[i], at + 4 * i, 4);
            // Inside the switch, continue moves on to the next element of the loop.
            continue;
        case DType::bf16:
            std::memcpy(&bits, at + 2 * i, 2);
            values[i] = bfloat16ToFloat(bits);
            continue;
        case DType::f16:
            std::memcpy(&bits, at + 2 * i, 2);
            values[i] = halfToFloat(bits);
            continue;
        default:
            // The type is checked per element, so a tensor with no elements returns an empty
            // vector whatever its type.
            throw std::runtime_error(tensor.name + ": not a float tensor");
        }
    }
    return values;
}

// Four bytes per value in the machine's own byte order, with no conversion.
std::vector<std::byte> bytesOf(const std::vector<float> &values) {
    std::vector<std::byte> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Our dimensions outermost first; GGUF's innermost first.
std::vector<std::uint64_t> ggufDims(const std::vector<std::int64_t> &shape) {
    // Only the list of sizes is reversed, [96, 64] becoming {64, 96}. The values stay where they
    // are, because both conventions describe the same memory layout.
    std::vector<std::uint64_t> dims(shape.rbegin(), shape.rend());
    return dims;
}

// A byte-level vocabulary of single characters (the printable ASCII ones, then newline and
// space as byte-level BPE spells them), no merges: the ids are what both sides compare.
void addVocabulary(bench::GgufWriter &gguf, std::int64_t size) {
    std::vector<std::string> tokens;
    // From '!' (33) to '~' (126) makes 94 characters, ids 0 to 93. The size test stops the loop
    // early for a smaller vocabulary.
    for (char c = '!'; c <= '~' && std::ssize(tokens) < size; ++c) {
        tokens.emplace_back(1, c);
    }
    for (const char *extra : {"\u010a", "\u0120"}) {
        tokens.emplace_back(extra);
    }
    // Newline and space take ids 94 and 95, so only a size of 96 passes. A size of 50 would stop
    // the loop at 50, reach 52 with the two extras and throw here.
    if (std::ssize(tokens) != size) {
        throw std::runtime_error("the placeholder vocabulary has 96 tokens");
    }
    gguf.add("tokenizer.ggml.model", std::string_view("gpt2"));
    gguf.add("tokenizer.ggml.tokens", tokens);
    gguf.add("tokenizer.ggml.token_type", std::vector<std::int32_t>(tokens.size(), 1));
    // The list holds one pair, whose joined form "ab" is no token of this vocabulary.
    gguf.add("tokenizer.ggml.merges", std::vector<std::string>{"a b"});
    gguf.add("tokenizer.ggml.bos_token_id", std::uint32_t{1});
    gguf.add("tokenizer.ggml.eos_token_id", std::uint32_t{2});
}

// The peer's name of one of our tensors ("" when it has none).
std::string peerName(const std::string &name, bool lfm) {
    // The left side is matched in full against what follows the layer number. Both architectures
    // share the table, so two of our spellings may lead to one peer name.
    static const std::vector<std::pair<std::string, std::string>> parts = {
        {"operator_norm.weight", "attn_norm.weight"},
        {"input_layernorm.weight", "attn_norm.weight"},
        {"post_attention_layernorm.weight", "ffn_norm.weight"},
        {"ffn_norm.weight", "ffn_norm.weight"},
        {"feed_forward.w1.weight", "ffn_gate.weight"},
        {"feed_forward.w3.weight", "ffn_up.weight"},
        {"feed_forward.w2.weight", "ffn_down.weight"},
        {"self_attn.q_proj.weight", "attn_q.weight"},
        {"self_attn.k_proj.weight", "attn_k.weight"},
        {"self_attn.v_proj.weight", "attn_v.weight"},
        {"self_attn.out_proj.weight", "attn_output.weight"},
        {"self_attn.o_proj.weight", "attn_output.weight"},
        {"self_attn.q_layernorm.weight", "attn_q_norm.weight"},
        {"self_attn.k_layernorm.weight", "attn_k_norm.weight"},
        {"self_attn.q_norm.weight", "attn_q_norm.weight"},
        {"self_attn.k_norm.weight", "attn_k_norm.weight"},
        {"conv.in_proj.weight", "shortconv.in_proj.weight"},
        {"conv.out_proj.weight", "shortconv.out_proj.weight"},
        {"conv.conv.weight", "shortconv.conv.weight"},
        {"mlp.gate.weight", "ffn_gate_inp.weight"},
    };
    if (name == "model.embed_tokens.weight") {
        return "token_embd.weight";
    }
    if (name == "model.norm.weight") {
        return "output_norm.weight";
    }
    if (name == "model.embedding_norm.weight") {
        // Only the variable's presence counts: set to any value, even an empty one, it selects
        // output_norm.
        return std::getenv("ZORVA_PEER_LFM_OUTPUT_NORM") ? "output_norm.weight"
                                                         : "token_embd_norm.weight";
    }
    if (name == "lm_head.weight") {
        return "output.weight";
    }
    const std::string layers = "model.layers.";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(layers, 0) != 0) {
        return "";
    }
    // "model.layers.3.self_attn.q_proj.weight" splits into index "3" and rest
    // "self_attn.q_proj.weight", giving "blk.3.attn_q.weight". With no dot after the number, rest
    // becomes the whole name and matches no entry.
    const auto dot = name.find('.', layers.size());
    const std::string index = name.substr(layers.size(), dot - layers.size());
    const std::string rest = name.substr(dot + 1);
    for (const auto &[ours, theirs] : parts) {
        if (rest == ours) {
            return "blk." + index + "." + theirs;
        }
    }
    (void)lfm;
    // writeGguf throws on an empty name, so an unmapped tensor stops the conversion instead of
    // being left out of the file.
    return "";
}

void writeGguf(const std::filesystem::path &folder, const ArchitectureConfig &c) {
    // Any model type other than lfm2 is written as qwen3moe.
    const bool lfm = c.modelType == "lfm2";
    const std::string arch = lfm ? "lfm2" : "qwen3moe";
    bench::GgufWriter gguf;
    gguf.add("general.architecture", std::string_view(arch));
    gguf.add("general.name", std::string_view(folder.filename().string()));
    const auto key = [&](const std::string &name) { return arch + "." + name; };
    // No range check is made, so these configuration values must be non-negative and fit in 32
    // bits.
    const auto u32 = [](std::int64_t value) { return static_cast<std::uint32_t>(value); };
    gguf.add(key("block_count"), u32(c.layers));
    gguf.add(key("context_length"), std::uint32_t{256});
    gguf.add(key("embedding_length"), u32(c.hiddenSize));
    gguf.add(key("feed_forward_length"), u32(c.intermediateSize));
    gguf.add(key("attention.head_count"), u32(c.heads));
    gguf.add(key("attention.key_length"), u32(c.headDim));
    gguf.add(key("attention.value_length"), u32(c.headDim));
    gguf.add(key("rope.freq_base"), static_cast<float>(c.ropeTheta));
    gguf.add(key("attention.layer_norm_rms_epsilon"), static_cast<float>(c.normEps));
    gguf.add(key("vocab_size"), u32(c.vocabSize));
    if (lfm) {
        std::vector<std::int32_t> kvHeads;
        for (std::int64_t i = 0; i < c.layers; ++i) {
            // The count is given per layer, with 0 marking a convolution layer. With 2 key-value
            // heads, a convolution layer followed by an attention layer gives {0, 2}.
            kvHeads.push_back(c.convLayers[static_cast<std::size_t>(i)]
                                  ? 0
                                  : static_cast<std::int32_t>(c.kvHeads));
        }
        gguf.add(key("attention.head_count_kv"), kvHeads);
        gguf.add(key("shortconv.l_cache"), u32(c.convKernel));
    } else {
        gguf.add(key("attention.head_count_kv"), u32(c.kvHeads));
        gguf.add(key("expert_count"), u32(c.experts));
        gguf.add(key("expert_used_count"), u32(c.expertsPerToken));
        gguf.add(key("expert_feed_forward_length"), u32(c.expertIntermediateSize));
    }
    addVocabulary(gguf, c.vocabSize);

    const SafetensorsFile file(folder / "model.safetensors");
    // Experts gathered per layer and projection, in expert order.
    std::map<std::string, std::map<std::int64_t, std::vector<float>>> experts;
    // One shape is kept per stack, the last one read, so all experts of a layer's projection must
    // have the same shape.
    std::map<std::string, std::vector<std::int64_t>> expertShape;
    for (const auto &[name, tensor] : file.tensors()) {
        const auto at = name.find(".mlp.experts.");
        if (at != std::string::npos) {
            // "model.layers.1.mlp.experts.5.up_proj.weight" gives expert 5, projection
            // "up_proj.weight" and layer "1", and so is filed as expert 5 of
            // "blk.1.ffn_up_exps.weight".
            const auto start = at + std::strlen(".mlp.experts.");
            const auto end = name.find('.', start);
            // Kept as a number so that the map puts expert 10 after expert 2, which text order
            // would not.
            const auto expert = std::stoll(name.substr(start, end - start));
            const std::string projection = name.substr(end + 1); // gate_proj.weight, ...
            const std::string layer =
                name.substr(std::strlen("model.layers."), at - std::strlen("model.layers."));
            // Any projection that is neither gate nor up is filed as down.
            const std::string theirs = "blk." + layer + "." +
                                       (projection == "gate_proj.weight" ? "ffn_gate_exps.weight"
                                        : projection == "up_proj.weight" ? "ffn_up_exps.weight"
                                                                         : "ffn_down_exps.weight");
            experts[theirs][expert] = floatsOf(tensor);
            expertShape[theirs] = tensor.shape;
            continue;
        }
        const std::string theirs = peerName(name, lfm);
        if (theirs.empty()) {
            throw std::runtime_error("no peer name for " + name);
        }
        auto values = floatsOf(tensor);
        auto shape = tensor.shape;
        if (theirs.find("shortconv.conv") != std::string::npos) {
            // The dropped middle size is 1, so the element count and the order of the values stay
            // the same.
            shape = {shape.front(), shape.back()}; // [H, 1, L] as [H, L]
        }
        gguf.addTensor(theirs, ggufDims(shape), bench::GgmlType::f32, bytesOf(values));
    }
    // Stacking waits until the whole file has been read, so the order in which it lists the
    // experts does not matter.
    for (auto &[name, byExpert] : experts) {
        std::vector<float> stacked;
        for (auto &[expert, values] : byExpert) {
            // An expert's place in the stack is its number only if the numbers run from 0 without
            // gaps.
            stacked.insert(stacked.end(), values.begin(), values.end());
        }
        auto shape = expertShape[name];
        // The expert count becomes the outermost dimension: eight experts of [48, H] make [8, 48,
        // H], stored in GGUF order as {H, 48, 8}.
        shape.insert(shape.begin(), static_cast<std::int64_t>(byExpert.size()));
        gguf.addTensor(name, ggufDims(shape), bench::GgmlType::f32, bytesOf(stacked));
    }
    gguf.write(folder / "model.gguf");
}

// Returns exactly `count` ids, without the prompt. No end token is checked for, so decoding goes
// on past one.
std::vector<std::int32_t> greedy(const std::filesystem::path &folder, std::size_t count) {
    ModelLoadOptions options;
    options.threads = 2;
    const auto model = Model::load(folder, options, {}, {});
    auto cache = model->makeCache();
    std::vector<std::int32_t> tokens = testing::tinyPrompt();
    std::vector<float> logits;
    std::vector<std::int32_t> out;
    // The first step feeds the whole prompt and each later one only the newest token, since the
    // cache holds everything before it. Feeding earlier tokens again would enter them twice.
    std::vector<std::int32_t> step = tokens;
    for (std::size_t i = 0; i < count; ++i) {
        model->forward(step, *cache, logits, false, {});
        // The position of the highest score is used directly as the token id, so logits must hold
        // the scores of a single position. Among equal scores the lowest id wins.
        const auto best = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) -
                                                    logits.begin());
        out.push_back(best);
        step = {best};
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <tokens>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path root = argv[1];
        // Text that is not a number makes stoul throw, which the handler below reports with exit
        // code 1, not the usage code 2.
        const auto count = static_cast<std::size_t>(std::stoul(argv[2]));
        testing::TinyModel lfm = testing::tinyModel("lfm2-bf16");
        // The name also becomes the model's subfolder under the root.
        lfm.name = "lfm2";
        lfm.tied = false; // tied, its greedy continuation repeats the last token
        // The peer always rescales the chosen experts' weights to sum to one.
        testing::TinyModel moe = testing::tinyModel("qwen3moe-bf16");
        moe.name = "qwen3moe";
        // The text starts with a comma because it continues a JSON object that already has
        // members. Three of eight experts are used per token.
        moe.extraConfig = R"(,"num_experts":8,"num_experts_per_tok":3,)"
                          R"("moe_intermediate_size":48,"norm_topk_prob":true)";
        for (const auto &tiny : {lfm, moe}) {
            const auto folder = root / tiny.name;
            // Deletes everything already in the model's subfolder, so results of an earlier run
            // cannot mix with the new ones.
            std::filesystem::remove_all(folder);
            testing::writeTinyModel(folder, tiny);
            // Loaded here only for the parsed configuration; greedy loads the folder again with
            // its own thread count.
            const auto model = Model::load(folder, {}, {}, {});
            writeGguf(folder, model->config());
            std::ofstream ours(folder / "ours.txt");
            for (const auto id : greedy(folder, count)) {
                ours << id << ' ';
            }
            ours << '\n';
            // Printed once the folder's files have been produced, so a path on standard output
            // marks a model that got through every step. If the second model fails, the first
            // one's folder remains.
            std::printf("%s\n", folder.string().c_str());
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zorva-architecture-peer: %s\n", error.what());
        return 1;
    }
    return 0;
}
