/*
 * Checks how CompatibilityEngine rates a model card for a device: the class, the recommended
 * context, the memory estimate and the sentences shown to the user. The local assess helper fills
 * in a cool Linux machine with 16 GiB and a fixed runtime, so each test changes just the input it
 * is about. Many expectations are exact texts whose order in the reasons list matters, and their
 * figures follow from the byte counts on the card. The last tests cover the rounding of device
 * memory and the reading of measurements from a card.
 */
#include "CatalogCards.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zorva::local {
namespace {
namespace compatibilityEngineTests {

using Platform = DeviceFacts::Platform;
using testing::validCard;

constexpr std::int64_t gib = std::int64_t{1} << 30;

const DeviceFacts linuxBox{Platform::linux, "Box-1", "6.8.0", 16 * gib};
// Has no reading of free memory, so the budget rests on the total alone: 70% of 16 GiB, shown as
// 11.2 GB.
const MemoryReading roomy{16 * gib, std::nullopt, std::nullopt};
// The second list holds the architectures that can also take images, so "llama" is loadable here
// as a text model only.
const RuntimeSupport runtime{"Runtime 1", {"llama", "qwen2"}, {"qwen2"}};

CompatibilityReport assess(const LocalModelCard &card, std::optional<std::int64_t> context = {},
                           ThermalLevel thermal = ThermalLevel::nominal,
                           const MemoryReading &memory = roomy,
                           std::vector<ModelMeasurement> measured = {},
                           const DeviceFacts &device = linuxBox) {
    return CompatibilityEngine::assess(card, context, device, memory, thermal, runtime, measured);
}

TEST(CompatibilityEngineTest, SmallVerifiedModelIsAnExcellentEstimatedFit) {
    const CompatibilityReport report = assess(validCard("tiny"));
    EXPECT_EQ(report.compatibility, CompatibilityClass::excellentFit);
    EXPECT_EQ(report.basis, CompatibilityBasis::estimated);
    EXPECT_EQ(report.requestedContext, 4096);
    EXPECT_EQ(report.recommendedContext, 4096);
    // 1000 weight bytes, 350 MiB overhead and the 24,000-byte floor per token.
    EXPECT_EQ(report.estimatedNeedBytes, 1000 + 367'001'600 + 24'000 * 4096);
    EXPECT_EQ(report.runtimeOverheadBytes, 367'001'600);
    // The cast drops the fraction, so the expected value has to be computed in the same way to
    // match to the byte.
    EXPECT_EQ(report.budgetBytes, static_cast<std::int64_t>(16.0 * gib * 0.7));
    EXPECT_TRUE(report.canLoadNow);
    EXPECT_FALSE(report.contextNote);
    EXPECT_EQ(report.headline, "Likely to run comfortably on this device.");
    const std::vector<std::string> reasons{
        "About 444 MB needed of the 11.2 GB usable on this device.",
        "Nobody has measured this model yet: the memory figures are computed from the file "
        "sizes."};
    EXPECT_EQ(report.reasons, reasons);
    EXPECT_TRUE(report.isEstimate());
    EXPECT_NEAR(report.memoryRatio(),
                static_cast<double>(report.estimatedNeedBytes) /
                    static_cast<double>(report.budgetBytes),
                1e-12);
}

TEST(CompatibilityEngineTest, BlockingReasonsMakeItUnsupported) {
    LocalModelCard card = validCard("blocked");
    card.status = ModelStatus::unsupported;
    card.architecture = "mamba";
    // Version parts are read as numbers: "7.01" means 7.1, is shown that way and is later than
    // 6.8.0.
    card.minimumOS = "7.01";
    const CompatibilityReport report = assess(card);
    EXPECT_EQ(report.compatibility, CompatibilityClass::unsupported);
    // Blocking reasons are collected rather than ending at the first one, in the order status,
    // architecture, OS version. No memory or measurement sentence follows them.
    const std::vector<std::string> reasons{
        "This model is listed as unsupported.",
        "The architecture \u201Cmamba\u201D is not one that Runtime 1 can load.",
        "It needs OS version 7.1 or later; this device runs 6.8.0."};
    EXPECT_EQ(report.reasons, reasons);
    EXPECT_EQ(report.recommendedContext, std::nullopt);
    EXPECT_FALSE(report.canLoadNow);
    EXPECT_EQ(report.headline, "Cannot run on this device with this version of Zorva.");

    LocalModelCard vision = validCard("vision");
    vision.capabilities.push_back(core::Capability::vision);
    EXPECT_EQ(assess(vision).reasons.front(),
              "Runtime 1 loads \u201Cllama\u201D as a text model only; its image input is not "
              "supported.");
    // The same card stops being blocked once its architecture is in the runtime's image list.
    vision.architecture = "qwen2";
    EXPECT_NE(assess(vision).compatibility, CompatibilityClass::unsupported);

    const LocalModelCard huge = validCard("huge", 20 * gib);
    const CompatibilityReport big = assess(huge);
    // 20 GiB of weights, the overhead and 1,024 tokens at the 400,000-byte ceiling per token.
    const std::vector<std::string> memoryReason{
        "It needs about 20.7 GB even with the smallest context, more than the 11.2 GB one app "
        "can use on a device with 16.0 GB of memory."};
    // 21,474,836,480 + 367,001,600 + 409,600,000 bytes come to about 20.7 GiB. That exceeds the
    // whole budget even at the smallest context, so the card is unsupported and not merely tight.
    EXPECT_EQ(big.reasons, memoryReason);
}

TEST(CompatibilityEngineTest, HeatShrinksTheContextAndStopsLoads) {
    LocalModelCard card = validCard("warm");
    card.contextLength = 8192;
    // Serious heat halves the context, 8,192 to 4,096, and also lowers the class from an excellent
    // fit to compatible.
    const CompatibilityReport hot = assess(card, 8192, ThermalLevel::serious);
    EXPECT_EQ(hot.thermalFactor, 0.5);
    EXPECT_EQ(hot.recommendedContext, 4096);
    EXPECT_EQ(hot.contextNote,
              "Context reduced from 8,192 to 4,096 tokens because the device is hot.");
    EXPECT_EQ(hot.compatibility, CompatibilityClass::compatible);
    EXPECT_EQ(hot.headline, "Should run on this device.");

    // Half of 600 would be 300, below the smallest context of 1,024, so the recommendation ends up
    // above the request. Nothing was reduced, hence no note.
    const CompatibilityReport raised = assess(card, 600, ThermalLevel::serious);
    EXPECT_EQ(raised.requestedContext, 600);
    EXPECT_EQ(raised.recommendedContext, 1024);
    EXPECT_FALSE(raised.contextNote);
    EXPECT_EQ(raised.compatibility, CompatibilityClass::compatible);

    const CompatibilityReport critical = assess(card, std::nullopt, ThermalLevel::critical);
    EXPECT_FALSE(critical.canLoadNow);
    EXPECT_EQ(critical.headline, "The device is too hot to run a model right now.");
    // The heat sentence is second to last because the note on the basis of the figures closes the
    // list. The size check comes first to keep that index valid, and rfind with position 0 tests
    // for a prefix.
    ASSERT_GE(critical.reasons.size(), 3u);
    EXPECT_EQ(critical.reasons[critical.reasons.size() - 2].rfind("The device is too hot", 0), 0u);
}

TEST(CompatibilityEngineTest, MeasurementsChooseTheBasis) {
    LocalModelCard card = validCard("measured");
    // The machine text starts with "Box-1", the model identifier of linuxBox, and that first word
    // is what makes this a measurement on this device.
    card.verified =
        VerifiedRecord{"2026-01-01", "Box-1 with 16 GB", "Linux", "6.8", 42.5, 0.25, {}, {}};
    const CompatibilityReport here = assess(card);
    EXPECT_EQ(here.basis, CompatibilityBasis::measuredOnThisDevice);
    EXPECT_EQ(here.reasons.back(), "Measured on this device: 42.5 tok/s, first token in 0.25 s.");
    EXPECT_EQ(here.headline, "Ran well on this device.");

    card.verified->machine = "Other-2";
    // This one belongs to the card but comes from another machine, while the next was taken on
    // this device for another model and must be ignored. The report uses this one in preference to
    // the record on the card, which now names "Other-2".
    const ModelMeasurement passed{"measured", 120,      std::nullopt, std::nullopt,
                                  "Other-3",  "Studio", "macOS",      {}};
    const ModelMeasurement otherModel{"someone-else", 9,       std::nullopt, std::nullopt,
                                      "Box-1",        "Box-1", "Linux",      {}};
    const CompatibilityReport elsewhere =
        assess(card, std::nullopt, ThermalLevel::nominal, roomy, {otherModel, passed});
    EXPECT_EQ(elsewhere.basis, CompatibilityBasis::measuredElsewhere);
    EXPECT_EQ(elsewhere.measurement, passed);
    EXPECT_EQ(elsewhere.reasons.back(),
              "Measured on another machine (Studio): 120 tok/s. Speed and memory on this device "
              "will differ.");

    // A simulator does not count as the measured device, even though its model identifier matches
    // the record.
    DeviceFacts simulator = linuxBox;
    simulator.platform = Platform::simulator;
    card.verified->machine = "Box-1";
    EXPECT_EQ(assess(card, std::nullopt, ThermalLevel::nominal, roomy, {}, simulator).basis,
              CompatibilityBasis::measuredElsewhere);

    // A measured peak above weights and overhead raises every need.
    const ModelMeasurement peak = ModelMeasurement::on(linuxBox, "measured", 30, {}, 2 * gib);
    const CompatibilityReport peaked =
        assess(card, std::nullopt, ThermalLevel::nominal, roomy, {peak});
    // The weights are taken off the peak, so 2,147,483,648 - 1000 bytes replace the default
    // overhead of 367,001,600.
    EXPECT_EQ(peaked.runtimeOverheadBytes, 2 * gib - 1000);
    EXPECT_EQ(peak.platform, "Linux");
}

TEST(CompatibilityEngineTest, LittleFreeMemoryAndCatalogueFloors) {
    // 256 MiB free is less than the 350 MiB overhead alone, so no context fits and none is
    // recommended. The total is still large enough, which makes this memoryIntensive and not
    // unsupported: the model could load once memory is freed.
    const MemoryReading pressed{16 * gib, 256 * (std::int64_t{1} << 20), std::nullopt};
    const CompatibilityReport tight =
        assess(validCard("tight"), std::nullopt, ThermalLevel::nominal, pressed);
    EXPECT_EQ(tight.compatibility, CompatibilityClass::memoryIntensive);
    EXPECT_EQ(tight.recommendedContext, std::nullopt);
    EXPECT_FALSE(tight.canLoadNow);
    EXPECT_EQ(tight.headline, "Probably too large to load right now.");
    EXPECT_NE(tight.reasons[0].find(" is needed and only "), std::string::npos);
    EXPECT_EQ(tight.reasons[1],
              "Memory is under pressure at the moment: 256 MB is available to the app.");

    LocalModelCard demanding = validCard("demanding");
    // A catalogue floor above the device's memory lowers the rating and adds a reason, but does
    // not block the model.
    demanding.minimumDeviceMemoryGB = 32;
    const CompatibilityReport floor = assess(demanding);
    EXPECT_EQ(floor.compatibility, CompatibilityClass::compatible);
    EXPECT_EQ(floor.reasons[1],
              "The catalogue asks for a device with 32 GB of memory; this one has 16 GB.");

    LocalModelCard experimental = validCard("new");
    experimental.status = ModelStatus::experimental;
    const CompatibilityReport untested = assess(experimental);
    EXPECT_EQ(untested.compatibility, CompatibilityClass::experimental);
    EXPECT_EQ(untested.headline, "Untested: it may or may not work on this device.");
    EXPECT_EQ(untested.reasons[0],
              "Nobody has run this model with Zorva yet: it may fail to load or answer poorly.");

    LocalModelCard small = validCard("small");
    // The smallest context of 1,024 must not push the recommendation past what the model itself
    // can take, so 512 stays 512.
    small.contextLength = 512;
    const CompatibilityReport shortContext = assess(small);
    EXPECT_EQ(shortContext.requestedContext, 512);
    EXPECT_EQ(shortContext.recommendedContext, 512);

    // With no memory reported the budget is zero, and the ratio is expected to be infinite, which
    // compares as larger than any limit.
    const MemoryReading none{0, std::nullopt, std::nullopt};
    EXPECT_TRUE(std::isinf(
        assess(validCard("zero"), std::nullopt, ThermalLevel::nominal, none).memoryRatio()));
}

TEST(CompatibilityEngineTest, NominalGigabytesRoundUp) {
    EXPECT_EQ(CompatibilityEngine::nominalGigabytes(16 * gib), 16);
    // One byte over 16 GiB already counts as 17, so the figure is rounded up and not to the
    // nearest.
    EXPECT_EQ(CompatibilityEngine::nominalGigabytes(16 * gib + 1), 17);
    EXPECT_EQ(CompatibilityEngine::nominalGigabytes(0), 0);
}

TEST(ModelMeasurementTest, FromACardAndSpeedText) {
    LocalModelCard card = validCard("m");
    EXPECT_FALSE(ModelMeasurement::fromCard(card));
    card.verified = VerifiedRecord{"d", "   ", "iOS", "1", 150, 0, {}, {}};
    const auto measured = ModelMeasurement::fromCard(card);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->deviceModelIdentifier, "");
    // Both identifiers are empty here, yet this is no match: two unknown devices must not be taken
    // for the same one.
    EXPECT_FALSE(measured->wasTaken(DeviceFacts{Platform::iOS, "", "1", 1}));
    // A first-token time of 0 from the card is kept as a value and printed, unlike a missing one,
    // which leaves that part out.
    EXPECT_EQ(measured->speedText(), "150 tok/s, first token in 0.00 s");
    card.verified->machine = "  Box-9  more";
    // Leading spaces are skipped and the first word is the identifier, so "  Box-9  more" gives
    // "Box-9".
    EXPECT_EQ(ModelMeasurement::fromCard(card)->deviceModelIdentifier, "Box-9");
}

} // namespace compatibilityEngineTests
} // namespace
} // namespace zorva::local
