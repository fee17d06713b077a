/*
 * Tests loading a runtime from a model folder, and the small operations on it afterwards. The
 * tests write a folder with a scripted or tiny model, sometimes damage one part of it, load it,
 * and compare the facts, the error or the session keys. Failures come out in two ways: a load
 * throws, while a generation that is refused returns an error in its result and streams no events.
 * The session tests depend on their order of calls, because every step starts from the keys the
 * previous one left.
 */
#include "MLXRuntimeRuns.hpp"
#include "ScriptedModels.hpp"
#include "TempFolder.hpp"
#include "TinyModels.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/MLXRuntime/MLXRuntime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

namespace zorva::local {
namespace {
namespace mLXRuntimeTests {

using core::PromptMessage;
using core::StreamEvent;
using core::ZorvaError;
using testing::ask;
using testing::run;
using testing::ScriptedModel;

class MLXRuntimeTest : public testing::ScriptedRuntimeTest {};

// Loading.

TEST_F(MLXRuntimeTest, LoadFillsTheFactsOfTheFolder) {
    std::vector<double> fractions;
    std::mutex mutex;
    testing::writeScriptedModel(m_folder.path() / "m", testing::scriptedAnswer({"Hello"}));
    // Loads directly and not through the fixture's helper, which fixes the test/ prefix and passes
    // no progress callback.
    const auto runtime =
        MLXRuntime::load("org/model", m_folder.path() / "m", 5, [&](double fraction) {
            // The lock lets the callback be called from whichever thread does the loading.
            const std::lock_guard lock(mutex);
            fractions.push_back(fraction);
        });
    const auto &info = runtime->info();
    EXPECT_EQ(info.modelID, "org/model");
    EXPECT_EQ(info.directory, m_folder.path() / "m");
    EXPECT_EQ(info.architecture, "llama");
    EXPECT_EQ(info.contextLength, 4096);
    EXPECT_FALSE(info.hasVision);
    EXPECT_TRUE(info.hasChatTemplate);
    EXPECT_TRUE(info.templateSupportsTools);
    ASSERT_TRUE(info.weightsMemoryBytes.has_value());
    EXPECT_GT(*info.weightsMemoryBytes, 0);
    EXPECT_GE(info.loadTime, 0.0);
    EXPECT_EQ(info.family, "llama");
    // The template's thinking switch makes the family toggleable.
    EXPECT_EQ(info.thinkingBehavior, FamilyThinkingBehavior::toggleable);
    EXPECT_FALSE(info.vision.has_value());
    EXPECT_FALSE(info.quantization.has_value());
    EXPECT_FALSE(info.revision.has_value());
    EXPECT_EQ(info.capabilities(), (std::set{core::Capability::text, core::Capability::tools,
                                             core::Capability::reasoning}));
    EXPECT_EQ(runtime->adapter().family, "llama");
    EXPECT_FALSE(runtime->runtimeSeparatesReasoning());
    EXPECT_EQ(runtime->maxSessions(), 5);
    EXPECT_EQ(runtime->generationCount(), 0);
    EXPECT_TRUE(runtime->liveSessionKeys().empty());
    // Calling back() on an empty vector is undefined, so the test must stop here if no progress
    // was reported.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    // Progress may repeat a value but must not go backwards, and it has to end at exactly 1.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    // The session limit is stored as given: zero and negative values are neither refused nor
    // raised to one.
    for (const std::int64_t odd : {0, -3}) {
        EXPECT_EQ(MLXRuntime::load("org/model", m_folder.path() / "m", odd, {})->maxSessions(),
                  odd);
    }
}

TEST_F(MLXRuntimeTest, AFolderDeclaringVisionLoadsAsATextModel) {
    auto model = testing::scriptedAnswer({"Hello"});
    // The text starts with a comma because it is spliced into the config after other members.
    model.extraConfig = R"(,"vision_config":{"hidden_size":32})";
    const auto runtime = load(model);
    EXPECT_FALSE(runtime->info().hasVision);
    EXPECT_FALSE(runtime->info().vision.has_value());
    EXPECT_EQ(runtime->info().capabilities().count(core::Capability::vision), 0u);
    EXPECT_EQ(runtime->info().maxImages(), 0);
}

TEST_F(MLXRuntimeTest, QuantisedWeightsAreLabelledWithTheirBits) {
    testing::writeTinyModel(m_folder.path() / "q", testing::tinyModel("qwen3-q8"));
    // The weights come from the tiny model, while the tokenizer and template are the scripted
    // ones, written into the same folder.
    testing::writeScriptedTokenizer(m_folder.path() / "q", testing::scriptedTemplate());
    const auto runtime = MLXRuntime::load("q", m_folder.path() / "q", 2, {});
    EXPECT_EQ(runtime->info().quantization, "8-bit");
    EXPECT_EQ(runtime->info().architecture, "qwen3");
    EXPECT_EQ(runtime->info().family, "qwen3");
}

TEST_F(MLXRuntimeTest, TemplatesThatCannotRenderLeaveTheModelWithoutChat) {
    struct Case {
        const char *name;
        std::optional<std::string> chatTemplate;
    };
    // A template that is absent, one that raises and one that grows without bound must end alike:
    // the load succeeds, but the model is marked as having no chat. In the last, the two
    // characters double 64 times, which would come to 2 to the power of 65 characters.
    for (const auto &[name, chatTemplate] :
         {Case{"none", std::nullopt},
          Case{"failing", std::string("{{ raise_exception('no tools here') }}")},
          // The load's check renders under the render limits: a text doubled until it would
          // take all memory stops there.
          Case{"growing", std::string("{% set ns = namespace(s='ab') %}{% for i in range(64) %}"
                                      "{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s }}")}}) {
        SCOPED_TRACE(name);
        ScriptedModel model = testing::scriptedAnswer({"Hello"});
        model.chatTemplate = chatTemplate;
        const auto runtime = load(model, 2, name);
        EXPECT_FALSE(runtime->info().hasChatTemplate);
        EXPECT_FALSE(runtime->info().templateSupportsTools);
        // The refusal is reported in the result, so run returns normally and the check that no
        // events were streamed still applies.
        const auto refused = run(*runtime, ask("hi"));
        EXPECT_TRUE(refused.events.empty());
        ASSERT_TRUE(refused.result.error.has_value());
        EXPECT_EQ(refused.result.error->errorCase(), ZorvaError::Case::unsupported);
        EXPECT_EQ(refused.result.error->message(),
                  "This model has no chat template, so it cannot hold a conversation.");
    }
}

TEST_F(MLXRuntimeTest, FaultyFoldersFailWithASentenceAndNoProgress) {
    const auto folder = m_folder.path() / "bad";
    std::filesystem::create_directories(folder);
    std::atomic<int> calls = 0;
    const auto progress = [&](double) { ++calls; };
    // Loads the folder as it stands at the moment of the call and returns the error's message, so
    // each change to the files is followed by a new call. A load that succeeds is recorded as a
    // test failure and gives an empty string; an exception of another type leaves the lambda and
    // fails the test.
    const auto failure = [&] {
        try {
            (void)MLXRuntime::load("bad", folder, 2, progress);
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error.errorCase(), ZorvaError::Case::local);
            return error.message();
        }
        ADD_FAILURE() << "loaded";
        return std::string();
    };
    EXPECT_EQ(failure(), "This model is incomplete: config.json is missing from \u201cbad\u201d.");
    // Checked for the missing config, where the load must stop before reporting any progress.
    EXPECT_EQ(calls, 0);

    // The whole folder is written again before one file is broken, so the message can be traced to
    // that file alone.
    testing::writeScriptedModel(folder, testing::scriptedAnswer({"Hello"}));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next load reads it.
    std::ofstream(folder / "tokenizer.json", std::ios::trunc) << "{ not json";
    EXPECT_TRUE(failure().starts_with("The model could not be loaded: ")) << failure();

    testing::writeScriptedModel(folder, testing::scriptedAnswer({"Hello"}));
    auto config = core::JSONValue::object({{"model_type", "mamba"}, {"hidden_size", 128}});
    std::ofstream(folder / "config.json", std::ios::trunc) << config.serialized(false);
    const auto architecture = failure();
    EXPECT_TRUE(architecture.starts_with(
        "This model's architecture is not implemented in this version of Zorva CPU runtime"))
        << architecture;
    // The message must name the model type found in the config, here in curly quotes.
    EXPECT_NE(architecture.find("\u201cmamba\u201d"), std::string::npos);
    EXPECT_TRUE(architecture.ends_with(")."));

    // A folder declaring vision gets the text retry, whose own failure is the one reported.
    config.set("vision_config", core::JSONValue::object({}));
    // The model type is still mamba, so the text retry fails as well, and its message has to name
    // the architecture and not the vision part.
    std::ofstream(folder / "config.json", std::ios::trunc) << config.serialized(false);
    EXPECT_NE(failure().find("\u201cmamba\u201d: "), std::string::npos);
}

TEST_F(MLXRuntimeTest, CancellingALoadThrowsTheCancellation) {
    testing::writeScriptedModel(m_folder.path() / "m", testing::scriptedAnswer({"Hello"}));
    std::stop_source stop;
    // The stop is requested before the load starts, so the outcome doesn't depend on timing.
    stop.request_stop();
    EXPECT_THROW((void)MLXRuntime::load("m", m_folder.path() / "m", 2, {}, stop.get_token()),
                 core::CancellationError);
}

// The small operations.

TEST_F(MLXRuntimeTest, ResetAndUnloadDropSessionsAndTheModel) {
    const auto runtime = answering({"Hello"});
    EXPECT_EQ(runtime->countTokens("Hello world!"), 3);
    EXPECT_EQ(runtime->countTokens("ab"), 2);
    // Two keys fit the fixture's default limit of two sessions, so neither pushes the other out.
    for (const char *key : {"a", "b"}) {
        (void)run(*runtime, ask("hi", key));
    }
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"a", "b"}));
    // Resetting an unknown key changes nothing and is no error.
    runtime->resetSession(std::string("missing"));
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"a", "b"}));
    runtime->resetSession(std::string("a"));
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"b"}));
    (void)run(*runtime, ask("hi", "a"));
    // No key means every session: b was left over and a has just been opened again, so two are
    // dropped at once.
    runtime->resetSession(std::nullopt);
    EXPECT_TRUE(runtime->liveSessionKeys().empty());

    (void)run(*runtime, ask("hi", "a"));
    // Taken after a new run has opened session a, so that unload has a session to drop and a count
    // to preserve.
    const auto count = runtime->generationCount();
    runtime->unload();
    // The second call must be harmless, as the model is already gone.
    runtime->unload();
    EXPECT_FALSE(runtime->isLoaded());
    EXPECT_TRUE(runtime->liveSessionKeys().empty());
    // Counting needs the loaded model, so the answer is no value, which differs from a count of
    // zero.
    EXPECT_EQ(runtime->countTokens("Hello"), std::nullopt);
    EXPECT_EQ(runtime->generationCount(), count);
    const auto refused = run(*runtime, ask("hi", "a"));
    EXPECT_TRUE(refused.events.empty());
    ASSERT_TRUE(refused.result.error.has_value());
    EXPECT_EQ(refused.result.error->errorCase(), ZorvaError::Case::local);
    EXPECT_EQ(refused.result.error->message(), "The model is not loaded.");
    // The facts gathered at load outlive the model and can still be read.
    EXPECT_EQ(runtime->info().modelID, "test/m");
}

} // namespace mLXRuntimeTests
} // namespace
} // namespace zorva::local
