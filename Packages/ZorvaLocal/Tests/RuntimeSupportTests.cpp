/*
 * Checks which model architectures a runtime is said to load, and with what reason it refuses the
 * others. A small made-up sample drives the table of verdicts, so those cases do not depend on
 * what is really installed. A second test pins the real list returned by installed, which must be
 * updated here whenever an architecture is added or removed.
 */
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::local {
namespace {
namespace runtimeSupportTests {

// The sets overlap on purpose: gemma3 is in both, llama and qwen2 are text only, and qwen2_vl is
// vision only, so each combination can be tested.
const RuntimeSupport sample{"Runtime 2.0", {"llama", "gemma3", "qwen2"}, {"gemma3", "qwen2_vl"}};

struct VerdictCase {
    const char *architecture;
    bool needsVision;
    RuntimeSupport::Verdict expected;
};

TEST(RuntimeSupport, VerdictsFollowBothSets) {
    using U = RuntimeSupport::Unsupported;
    // Names are trimmed but case-sensitive: " llama\n" loads and "Llama" does not. A name of white
    // space alone counts as undeclared. An architecture found only in the vision set gets the
    // Vision verdict even when no image input is asked for.
    const VerdictCase cases[] = {
        {"gemma3", false, RuntimeSupport::Text{}},
        {"gemma3", true, RuntimeSupport::Vision{}},
        {" llama\n", false, RuntimeSupport::Text{}},
        {"Llama", false,
         U{"The architecture \u201cLlama\u201d is not one that Runtime 2.0 can load."}},
        {"qwen2_vl", false, RuntimeSupport::Vision{}},
        {"llama", true,
         U{"Runtime 2.0 loads \u201cllama\u201d as a text model only; its image input is not "
           "supported."}},
        {" ", true,
         U{"The model does not declare its architecture (no model_type in config.json)."}},
        {"", false,
         U{"The model does not declare its architecture (no model_type in config.json)."}},
        {"mamba ", true,
         U{"The architecture \u201cmamba\u201d is not one that Runtime 2.0 can load."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.architecture);
        const auto verdict = sample.verdict(c.architecture, c.needsVision);
        EXPECT_EQ(verdict, c.expected);
        EXPECT_EQ(verdict.isSupported(), sample.supports(c.architecture, c.needsVision));
        // A reason must be there exactly when the verdict is a refusal, so callers can show it
        // without a second check.
        EXPECT_EQ(verdict.reason().has_value(), !verdict.isSupported());
    }
}

TEST(RuntimeSupport, InstalledListsExactlyWhatTheRuntimeLoads) {
    const auto &installed = RuntimeSupport::installed();
    EXPECT_EQ(installed.runtime, "Zorva CPU runtime 0.1");
    EXPECT_EQ(installed.textArchitectures,
              (std::set<std::string>{"llama", "mistral", "qwen2", "qwen3", "qwen3_moe", "smollm3",
                                     "phi3", "gemma3", "gemma3_text", "lfm2"}));
    EXPECT_EQ(installed.visionArchitectures,
              (std::set<std::string>{"idefics3", "smolvlm", "qwen2_vl", "qwen2_5_vl", "gemma3"}));
    EXPECT_EQ(installed.verdict("smolvlm", true),
              RuntimeSupport::Verdict(RuntimeSupport::Vision{}));
    EXPECT_EQ(installed.verdict("qwen3", true).reason(),
              runtimeNameAndVersion() +
                  " loads \u201cqwen3\u201d as a text model only; its image input is not "
                  "supported.");
    EXPECT_EQ(std::hash<RuntimeSupport>{}(installed), std::hash<RuntimeSupport>{}(installed));
}

} // namespace runtimeSupportTests
} // namespace
} // namespace zorva::local
