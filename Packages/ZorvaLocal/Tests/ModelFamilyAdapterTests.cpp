/*
 * Checks how ModelFamilyAdapter::resolve combines a model's type, its id, its chat template and
 * the presence of a vision tower into one adapter. The first test runs a table through resolve and
 * compares the family, thinking behaviour, reasoning markers and vision limits. The second takes
 * resolved adapters further, to the values handed to the template and the answer whether thinking
 * applies to a request, and also covers the support table and the encoded form of the vision
 * limits.
 */
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelFamilyAdapters/ModelFamilyAdapter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorva::local {
namespace {
namespace modelFamilyAdapterTests {

using Behavior = FamilyThinkingBehavior;

struct Case {
    const char *name;
    // Lower-cased to give the family when no row matches, as “Mamba2” becomes “mamba2”; without a
    // type the family is “unknown”.
    std::optional<std::string> type;
    // Can override the type, but only through its last path part and only for a fitting type:
    // “deepseek-r1/other/” stays qwen2, and an lfm2.5 name on a llama model stays llama.
    std::string id;
    std::optional<std::string> chatTemplate;
    bool hasVision;
    std::string family;
    Behavior thinking;
    std::optional<std::string> key;
    // Independent of the behaviour: the distilled models always think and still have false here,
    // and qwen3 keeps true even when its template rules thinking out.
    bool defaultOn;
    bool markers;
    bool opens;
    // Longest side, pixels, number of images and an optional further budget. Without a tower the
    // limits are dropped even for a family that has its own; with a tower and no own limits, the
    // conservative ones apply.
    std::optional<VisionLimits> vision;
};

TEST(ModelFamilyAdapter, ResolvesFamiliesAndThinking) {
    // Both prompts contain <think>, but only the first leaves it open at the end of the generation
    // prompt, so only there does the model's output begin inside the reasoning.
    const std::string r1Open = "{% if add_generation_prompt %}<|Assistant|><think>\n{% endif %}";
    const std::string r1Closed =
        "{% if add_generation_prompt %}<|Assistant|><think>\n\n</think>{% endif %}";
    // For qwen3 the template decides: with enable_thinking in it, or no template at all, thinking
    // can be switched; with only <think> it is always on; with neither there is none, and the
    // markers go too. The switch alone is enough to make a model without a type toggleable.
    const Case cases[] = {
        {"capitals in the type", "Qwen3", "org/q", std::nullopt, false, "qwen3",
         Behavior::toggleable, "enable_thinking", true, true, false, std::nullopt},
        {"a template that thinks without the switch", "qwen3", "q", "<think>", false, "qwen3",
         Behavior::alwaysOn, std::nullopt, true, true, false, std::nullopt},
        {"a template without either", "qwen3", "q", "{{ messages }}", false, "qwen3",
         Behavior::none, std::nullopt, true, false, false, std::nullopt},
        {"no type", std::nullopt, "x", std::nullopt, false, "unknown", Behavior::none, std::nullopt,
         false, false, false, std::nullopt},
        {"no type with the switch in the template", std::nullopt, "x", "enable_thinking", false,
         "unknown", Behavior::toggleable, "enable_thinking", true, true, false, std::nullopt},
        {"a type without a row", "Mamba2", "x", std::nullopt, false, "mamba2", Behavior::none,
         std::nullopt, false, false, false, std::nullopt},
        {"distilled reasoning, open prompt", "qwen2", "mlx/DeepSeek-R1-Distill-Qwen-7B-4bit",
         r1Open, false, "deepseek-r1", Behavior::alwaysOn, std::nullopt, false, true, true,
         std::nullopt},
        {"distilled reasoning, closed prompt", "qwen2", "DeepSeek-R1-Distill-Qwen-7B-4bit",
         r1Closed, false, "deepseek-r1", Behavior::alwaysOn, std::nullopt, false, true, false,
         std::nullopt},
        {"distilled reasoning, no generation prompt", "qwen2", "deepseek-r1-x", "<think>", false,
         "deepseek-r1", Behavior::alwaysOn, std::nullopt, false, true, false, std::nullopt},
        {"only the last path part counts", "qwen2", "deepseek-r1/other/", std::nullopt, false,
         "qwen2", Behavior::none, std::nullopt, false, false, false, std::nullopt},
        {"a thinking variant of lfm2", "lfm2", "LiquidAI/LFM2.5-1.2B-Thinking-MLX", std::nullopt,
         false, "lfm2.5-thinking", Behavior::alwaysOn, std::nullopt, false, true, false,
         std::nullopt},
        {"plain lfm2", "lfm2", "LFM2-1.2B", std::nullopt, false, "lfm2", Behavior::none,
         std::nullopt, false, false, false, std::nullopt},
        {"the variant names need the lfm2 type", "llama", "lfm2.5-2.6b-x", std::nullopt, false,
         "llama", Behavior::none, std::nullopt, false, false, false, std::nullopt},
        {"vision limits dropped without a tower", "gemma3", "g", std::nullopt, false, "gemma3",
         Behavior::none, std::nullopt, false, false, false, std::nullopt},
        {"vision limits kept with a tower", "gemma3", "g", std::nullopt, true, "gemma3",
         Behavior::none, std::nullopt, false, false, false,
         VisionLimits{1344, 1'806'336, 4, std::nullopt}},
        {"conservative limits for a family without its own", "llama", "l", std::nullopt, true,
         "llama", Behavior::none, std::nullopt, false, false, false, VisionLimits::conservative()},
        {"model type smolvlm is family smolvlm2", "smolvlm", "s", std::nullopt, true, "smolvlm2",
         Behavior::none, std::nullopt, false, false, false,
         VisionLimits{2048, 4'194'304, 1, std::nullopt}},
        {"qwen2.5-vl keeps its processor budget", "qwen2_5_vl", "v", std::nullopt, true,
         "qwen2.5-vl", Behavior::none, std::nullopt, false, false, false,
         VisionLimits{1568, 2'458'624, 4, 602'112}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto adapter = ModelFamilyAdapter::resolve(c.type, c.id, c.chatTemplate, c.hasVision);
        EXPECT_EQ(adapter.family, c.family);
        EXPECT_EQ(adapter.thinking, c.thinking);
        EXPECT_EQ(adapter.thinkingTemplateKey, c.key);
        EXPECT_EQ(adapter.thinkingDefaultOn, c.defaultOn);
        // The flag stands for exactly one pair of markers or an empty list.
        EXPECT_EQ(adapter.reasoningMarkers,
                  c.markers ? std::vector<ReasoningMarker>{ReasoningMarker::think()}
                            : std::vector<ReasoningMarker>{});
        EXPECT_EQ(adapter.promptOpensReasoning, c.opens);
        EXPECT_EQ(adapter.vision, c.vision);
        EXPECT_TRUE(adapter.stopStrings.empty());
    }
}

TEST(ModelFamilyAdapter, ThinkingSwitchesAndSupport) {
    const auto qwen = ModelFamilyAdapter::resolve("qwen3", "q", std::nullopt, false);
    // Switching off is passed on as an explicit false, not by leaving the key out.
    EXPECT_EQ(qwen.templateContext(false), (std::map<std::string, core::JSONValue>{
                                               {"enable_thinking", core::JSONValue(false)}}));
    EXPECT_TRUE(qwen.thinkingApplied(true));
    EXPECT_FALSE(qwen.thinkingApplied(false));
    // Without a template key there is nothing to switch: the context stays empty, and thinking
    // applies even when the request says no. The llama model below is the opposite case and
    // ignores a yes.
    const auto r1 = ModelFamilyAdapter::resolve("qwen2", "deepseek-r1", std::nullopt, false);
    EXPECT_TRUE(r1.templateContext(true).empty());
    EXPECT_TRUE(r1.thinkingApplied(false));
    EXPECT_FALSE(
        ModelFamilyAdapter::resolve("llama", "l", std::nullopt, false).thinkingApplied(true));

    // The second argument only matters for toggleable, where the third value follows it; alwaysOn
    // turns false into true, and none turns true into false.
    EXPECT_EQ(support(Behavior::alwaysOn, false), (ThinkingSupport{true, false, true}));
    EXPECT_EQ(support(Behavior::toggleable, false), (ThinkingSupport{true, true, false}));
    EXPECT_EQ(support(Behavior::toggleable, true), (ThinkingSupport{true, true, true}));
    EXPECT_EQ(support(Behavior::none, true), (ThinkingSupport{false, false, false}));
    EXPECT_EQ(core::fromRawValue<Behavior>("alwaysOn"), Behavior::alwaysOn);
    EXPECT_EQ(core::fromRawValue<Behavior>("always"), std::nullopt);
    EXPECT_FALSE(VisionLimits::conservative().supportsMultipleImages());
    // An absent budget leaves no key. The pixel limit is the square of the longest side, 1024 ×
    // 1024 = 1048576.
    EXPECT_EQ(core::encode(VisionLimits::conservative()).serialized(false),
              R"({"maxImages":1,"maxLongSide":1024,"maxPixels":1048576})");
}

} // namespace modelFamilyAdapterTests
} // namespace
} // namespace zorva::local
