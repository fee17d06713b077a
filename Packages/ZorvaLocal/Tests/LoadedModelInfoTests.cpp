/*
 * Checks the description of a loaded model and the memory figures, both as values and as JSON. The
 * tests start from one sample model, change the fields a case is about, and compare the facts
 * derived from them. Encoding is checked by looking at single keys and by decoding back to an
 * equal value.
 */
#include "ZorvaLocal/MLXRuntime/LoadedModelInfo.hpp"
#include "ZorvaLocal/MLXRuntime/MLXMemoryFigures.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace loadedModelInfoTests {

using core::Capability;

// Leaves the revision and the vision limits unset, which the tests for absent fields and for zero
// images depend on.
LoadedModelInfo sampleInfo() {
    LoadedModelInfo info;
    info.modelID = "tiny";
    info.directory = "/models/tiny";
    info.architecture = "llama";
    info.contextLength = 4096;
    info.hasChatTemplate = true;
    info.loadTime = 1.5;
    info.family = "llama";
    info.thinkingBehavior = FamilyThinkingBehavior::none;
    info.quantization = "4-bit";
    return info;
}

TEST(LoadedModelInfo, DerivedFacts) {
    struct Case {
        bool vision;
        bool tools;
        std::optional<FamilyThinkingBehavior> thinking;
        std::set<Capability> capabilities;
        ThinkingSupport support;
    };
    // Text is present in all the cases. Reasoning is added for always-on and toggleable thinking,
    // but not for none or an unknown behaviour. The support flags tell these apart: always-on
    // gives true, false, true and toggleable gives true, true, false.
    const Case cases[] = {
        {false, false, FamilyThinkingBehavior::none, {Capability::text}, {false, false, false}},
        {false,
         true,
         FamilyThinkingBehavior::alwaysOn,
         {Capability::text, Capability::tools, Capability::reasoning},
         {true, false, true}},
        {true,
         false,
         FamilyThinkingBehavior::toggleable,
         {Capability::text, Capability::vision, Capability::reasoning},
         {true, true, false}},
        {false, false, std::nullopt, {Capability::text}, {false, false, false}},
    };
    for (const auto &c : cases) {
        auto info = sampleInfo();
        info.hasVision = c.vision;
        info.templateSupportsTools = c.tools;
        info.thinkingBehavior = c.thinking;
        EXPECT_EQ(info.capabilities(), c.capabilities);
        EXPECT_EQ(info.thinking(), c.support);
    }
    auto info = sampleInfo();
    // Without vision limits the image count is 0, not an absent value; with them it is the third
    // figure, here 3.
    EXPECT_EQ(info.maxImages(), 0);
    info.vision = VisionLimits{896, 802'816, 3, std::nullopt};
    EXPECT_EQ(info.maxImages(), 3);
}

TEST(LoadedModelInfo, CodesWithFieldNamesAndLeavesOutAbsentFields) {
    auto info = sampleInfo();
    info.vision = VisionLimits{896, 802'816, 3, 1'000'000};
    const auto json = core::encode(info);
    EXPECT_EQ(json.objectValue()->count("revision"), 0U);
    EXPECT_EQ(*json.objectValue()->at("directory").stringValue(), "/models/tiny");
    EXPECT_EQ(*json.objectValue()->at("thinkingBehavior").stringValue(), "none");
    EXPECT_EQ(core::decode<LoadedModelInfo>(json), info);

    // Only the revision differs, so it must take part in both equality and the hash.
    auto other = info;
    other.revision = "abc";
    EXPECT_NE(other, info);
    EXPECT_NE(std::hash<LoadedModelInfo>{}(other), std::hash<LoadedModelInfo>{}(info));
}

TEST(MLXMemoryFigures, ReadAlwaysGivesFiguresAndCodes) {
    const auto figures = MLXMemoryFigures::read();
    ASSERT_TRUE(figures.has_value());
    EXPECT_GE(figures->activeBytes, 0);
    // Three different numbers make a swapped pair of fields visible in the serialized text.
    const MLXMemoryFigures value{1, 2, 3};
    const auto json = core::encode(value);
    EXPECT_EQ(json.serialized(false), R"({"activeBytes":1,"cacheBytes":2,"peakBytes":3})");
    EXPECT_EQ(core::decode<MLXMemoryFigures>(json), value);
}

} // namespace loadedModelInfoTests
} // namespace
} // namespace zorva::local
