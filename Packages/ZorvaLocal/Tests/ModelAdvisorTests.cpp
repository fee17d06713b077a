/*
 * Checks how the advisor turns model cards, device facts, measurements and memory into a
 * recommendation. Most tests build cards with the small factories below, pass them through the
 * local recommend() with a fixed device and runtime, and read the primary pick, the alternatives
 * and the exclusions. Others call the scoring and wording functions directly, to pin numbers and
 * sentences that a full ranking would blur. The expected texts are compared literally, so a change
 * of wording in the advisor has to be made here too.
 */
#include "CatalogCards.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaLocal/ModelAdvisor/ModelAdvisor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace zorva::local {
namespace {
namespace modelAdvisorTests {

using Platform = DeviceFacts::Platform;
using testing::validCard;
using Installed = std::set<std::string, std::less<>>;

constexpr std::int64_t gib = std::int64_t{1} << 30;

const DeviceFacts box{Platform::linux, "Box-1", "6.8.0", 16 * gib};
// The first list holds the architectures that load at all, the second those that also take images.
// "llama" is only in the first, which the image tests rely on.
const RuntimeSupport runtime{"Runtime 1", {"llama", "qwen2"}, {"qwen2"}};

// Everything a recommendation depends on apart from goal, device and runtime. The defaults let a
// test write just the leading members, as in {{card("m")}}; the member order is therefore part of
// how the tests read.
struct Ask {
    std::vector<LocalModelCard> cards;
    Installed installed{};
    std::vector<ModelMeasurement> measurements{};
    std::optional<MemoryReading> memory{};
    ThermalLevel thermal = ThermalLevel::nominal;
};

Recommendation recommend(AdvisorGoal goal, const Ask &ask) {
    return ModelAdvisor::recommend(goal, ask.cards, ask.installed, box, ask.measurements,
                                   ask.memory, ask.thermal, runtime);
}

// The fixed parameter count gives cards the same quality score, so that differences in rank come
// from what a test changes.
LocalModelCard card(const std::string &id, std::int64_t weights = 1000) {
    LocalModelCard c = validCard(id, weights);
    c.parameterCount = 1'000'000'000;
    return c;
}

LocalModelCard unsupported(const std::string &id) {
    LocalModelCard c = card(id);
    c.architecture = "mamba";
    return c;
}

LocalModelCard experimental(const std::string &id) {
    LocalModelCard c = card(id);
    c.status = ModelStatus::experimental;
    return c;
}

// Needs both changes: the capability on the card, and an architecture that the runtime loads with
// images.
LocalModelCard visionCard(const std::string &id) {
    LocalModelCard c = card(id);
    c.architecture = "qwen2";
    c.capabilities.push_back(core::Capability::vision);
    return c;
}

std::vector<std::string> pickIDs(const std::vector<Recommendation::Pick> &picks) {
    std::vector<std::string> out;
    for (const auto &pick : picks) {
        out.push_back(pick.id());
    }
    return out;
}

std::vector<std::string> componentNames(const Recommendation::Pick &pick) {
    std::vector<std::string> out;
    for (const auto &component : pick.components) {
        out.push_back(component.name);
    }
    return out;
}

// ADD_FAILURE does not end the test, so a value must still be returned; -1 lies outside the 0 to 1
// range that the tests expect of components.
double component(const Recommendation::Pick &pick, std::string_view name) {
    for (const auto &c : pick.components) {
        if (c.name == name) {
            return c.value;
        }
    }
    ADD_FAILURE() << "no component " << name;
    return -1;
}

TEST(ModelAdvisorTest, GoalsAndWeights) {
    std::vector<std::string> titles;
    for (const AdvisorGoal goal : core::allCases<AdvisorGoal>()) {
        titles.emplace_back(title(goal));
        EXPECT_EQ(core::decode<AdvisorGoal>(core::encode(goal)), goal);
        const auto &row = ModelAdvisor::weights().at(goal);
        // Each row must add up to 1, so that scores of different goals stay on the same scale. The
        // tolerance allows for rounding in the sum of doubles.
        const double sum =
            std::accumulate(row.begin(), row.end(), 0.0,
                            [](double s, const auto &entry) { return s + entry.second; });
        EXPECT_NEAR(sum, 1.0, 1e-12) << core::rawValue(goal);
    }
    EXPECT_EQ(titles.front(), "Everyday chat");
    EXPECT_EQ(titles.back(), "Offline and private");
    EXPECT_EQ(phrase(AdvisorGoal::multilingual), "working in several languages");
    EXPECT_EQ(ModelAdvisor::goalTag(AdvisorGoal::mathematics), "math");
    EXPECT_FALSE(ModelAdvisor::goalTag(AdvisorGoal::fastest));
}

TEST(ModelAdvisorTest, NothingToChooseFrom) {
    const auto none = recommend(AdvisorGoal::everydayChat, {});
    EXPECT_FALSE(none.primary);
    EXPECT_TRUE(none.alternatives.empty() && none.excluded.empty());
    EXPECT_TRUE(none.isNothingSuitable());
    EXPECT_EQ(none.nothingSuitableReason, "There is no model to choose from.");
    EXPECT_EQ(none.headline(), "There is no model to choose from.");

    // Passed as c, a, b to show that exclusions come back ordered by identifier and not in input
    // order.
    const auto blocked = recommend(AdvisorGoal::programming,
                                   {{unsupported("c"), unsupported("a"), unsupported("b")}});
    ASSERT_EQ(blocked.excluded.size(), 3u);
    EXPECT_EQ(blocked.excluded[0].modelID, "a");
    EXPECT_EQ(blocked.excluded[2].modelID, "c");
    EXPECT_EQ(blocked.excluded[0].reason,
              "The architecture \u201cmamba\u201d is not one that Runtime 1 can load.");
    EXPECT_EQ(blocked.nothingSuitableReason,
              "None of the 3 available models can run on this device right now (unsupported, or "
              "too large for its memory).");

    Recommendation bare;
    // With neither a primary nor a stored reason, the headline is built from the phrase of the
    // goal.
    bare.goal = AdvisorGoal::fastest;
    EXPECT_EQ(bare.headline(), "Nothing suitable was found for fast answers.");
}

TEST(ModelAdvisorTest, ImageAnalysisLeavesOutCardsWithoutImages) {
    // 9 GiB available: the 8 GiB model fits at no context; the small ones fit.
    const MemoryReading tight{16 * gib, 9 * gib, std::nullopt};
    // None of the three cards accepts images, yet "broken" and "huge" are reported for their
    // architecture and size: a card that cannot run gets that reason first, and the missing image
    // input is named only for one that could.
    const auto noVision =
        recommend(AdvisorGoal::imageAnalysis,
                  {{card("text"), unsupported("broken"), card("huge", 8 * gib)}, {}, {}, tight});
    const std::vector<Recommendation::Exclusion> expected{
        {"broken", "The architecture \u201cmamba\u201d is not one that Runtime 1 can load."},
        {"huge", "Does not fit in the memory available on this device right now."},
        {"text", "Does not accept images."}};
    EXPECT_EQ(noVision.excluded, expected);
    EXPECT_EQ(noVision.nothingSuitableReason,
              "No model that accepts images is available for this device yet, so nothing can be "
              "suggested for image analysis.");

    LocalModelCard textOnlyRuntime = visionCard("v");
    textOnlyRuntime.architecture = "llama"; // the runtime loads it as text only
    // Unlike the case above, a card with image input exists here but cannot be used for it, so the
    // overall reason must not claim that there is none.
    const auto blocked = recommend(AdvisorGoal::imageAnalysis, {{textOnlyRuntime, card("t")}});
    EXPECT_EQ(blocked.nothingSuitableReason,
              "The models that accept images are either unsupported by this version of Zorva or "
              "too large for this device.");

    // A failed image check leaves a card out only when images are the goal.
    LocalModelCard failed = visionCard("failed");
    // The eighth value is the outcome of the image check: false here, true for "passed", and no
    // record at all for "plain".
    failed.validation = ValidationRecord{true, true, true, true, true, {}, {}, false, {}};
    LocalModelCard passed = visionCard("passed");
    passed.validation = ValidationRecord{true, true, true, true, true, {}, {}, true, {}};
    const auto images =
        recommend(AdvisorGoal::imageAnalysis, {{failed, passed, visionCard("plain")}});
    ASSERT_EQ(images.excluded.size(), 1u);
    EXPECT_EQ(images.excluded[0].reason, "Image input was tried with this model and did not work.");
    ASSERT_TRUE(images.primary);
    EXPECT_EQ(images.primary->id(), "passed");
    EXPECT_EQ(component(*images.primary, "match"), 1.0);
    // "plain" claims image input without a check to show for it, so it matches at 0.7 and ranks
    // below the checked card, but is not left out.
    EXPECT_EQ(component(images.alternatives.at(0), "match"), 0.7);
    EXPECT_EQ(images.primary->reasons.at(0), "it accepts images");
    EXPECT_EQ(images.primary->reasons.at(1), "image input was exercised when it was checked");
    EXPECT_EQ(recommend(AdvisorGoal::everydayChat, {{failed}}).primary->id(), "failed");
}

TEST(ModelAdvisorTest, PrimaryAndAlternatives) {
    // Only experimental cards: listed as alternatives, three at most, no primary.
    const auto onlyNew =
        recommend(AdvisorGoal::everydayChat,
                  {{experimental("a"), experimental("b"), experimental("c"), experimental("d")}});
    EXPECT_FALSE(onlyNew.primary);
    EXPECT_EQ(onlyNew.alternatives.size(), 3u);
    EXPECT_EQ(onlyNew.nothingSuitableReason,
              "Only experimental models match everyday chat here. They are listed as "
              "alternatives, untested.");
    EXPECT_TRUE(onlyNew.alternatives[0].summary.starts_with(
        "Experimental, not yet run with Zorva: possibly suited to everyday chat on this device "
        "because "));

    // The best-scoring card is experimental: the next one is the primary, the first heads the
    // alternatives, and the primary is never among them.
    LocalModelCard best = experimental("best");
    best.tags = {"general"};
    // The tag lifts "best" above the four equal cards, which follow by identifier: best, w, x, y,
    // z. The first verified one, "w", becomes the primary; of the rest, best, x and y fill the
    // three places and "z" drops out.
    const auto mixed =
        recommend(AdvisorGoal::everydayChat, {{card("z"), best, card("y"), card("x"), card("w")}});
    ASSERT_TRUE(mixed.primary);
    EXPECT_EQ(mixed.primary->id(), "w");
    EXPECT_EQ(pickIDs(mixed.alternatives), (std::vector<std::string>{"best", "x", "y"}));
    EXPECT_FALSE(mixed.nothingSuitableReason);
    EXPECT_EQ(mixed.headline(), mixed.primary->summary);

    // Too hot to load anything: no primary, the verified picks stay as alternatives.
    Ask hot{{card("a"), card("b")}};
    // Heat is a passing state, so the cards must not turn up as excluded; only the primary is
    // withheld and the reason says to try later.
    hot.thermal = ThermalLevel::critical;
    const auto tooHot = recommend(AdvisorGoal::everydayChat, hot);
    EXPECT_FALSE(tooHot.primary);
    EXPECT_EQ(pickIDs(tooHot.alternatives), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tooHot.nothingSuitableReason,
              "No model can be loaded at the moment (the device is too hot or short of memory). "
              "Try again later.");
}

TEST(ModelAdvisorTest, TiesRankBySmallerDownloadThenIdentifier) {
    LocalModelCard a = card("a");
    LocalModelCard b = card("b");
    LocalModelCard c = card("c");
    a.totalBytes = 5000;
    b.totalBytes = 4000;
    c.totalBytes = 5000;
    const auto r = recommend(AdvisorGoal::everydayChat, {{c, a, b}});
    ASSERT_TRUE(r.primary);
    // Guards the premise of this test: the order below shows the tie-breakers only if the scores
    // are equal. "b" wins with 4000 bytes against 5000, then "a" precedes "c" by identifier.
    EXPECT_EQ(r.primary->score, r.alternatives.at(0).score);
    EXPECT_EQ(r.primary->id(), "b");
    EXPECT_EQ(pickIDs(r.alternatives), (std::vector<std::string>{"a", "c"}));

    // An installed card scores higher than its uninstalled twin.
    const auto installed = recommend(AdvisorGoal::everydayChat, {{a, c}, {"c"}});
    EXPECT_EQ(installed.primary->id(), "c");
    EXPECT_TRUE(installed.primary->isInstalled);
    EXPECT_GT(installed.primary->score, installed.alternatives.at(0).score);
}

TEST(ModelAdvisorTest, ScoreComponents) {
    const LocalModelCard c = card("m");
    // A goal without a tag lists no match component, and none of weight 0.
    const auto memory = recommend(AdvisorGoal::lowestMemory, {{c}});
    ASSERT_TRUE(memory.primary);
    const auto &pick = *memory.primary;
    EXPECT_EQ(componentNames(pick), (std::vector<std::string>{"fit", "small", "installed"}));
    // The need is measured against 8 GiB (2 to the power 33): a model needing 2 GiB would get 1 -
    // 2/8 = 0.75.
    const double small = 1 - static_cast<double>(pick.compatibility.estimatedNeedBytes) /
                                 double(std::int64_t{1} << 33);
    EXPECT_DOUBLE_EQ(component(pick, "small"), small);
    EXPECT_EQ(component(pick, "fit"), 1.0); // an excellent fit
    // Fit counts 0.15 at its full value of 1 and smallness 0.8; "installed" is listed but adds
    // nothing for a card that is not installed. The score is rounded to four decimals, so the
    // expectation has to round as well.
    EXPECT_DOUBLE_EQ(pick.score, std::round((0.15 + 0.8 * small) * 10'000) / 10'000);
    EXPECT_EQ(componentNames(recommend(AdvisorGoal::everydayChat, {{c}}).primary.value()),
              (std::vector<std::string>{"match", "fit", "speed", "quality", "installed"}));

    // Speed: measured here, elsewhere (a fifth less) or not at all.
    const struct {
        std::vector<ModelMeasurement> measurements;
        double expected;
    } speeds[] = {
        {{ModelMeasurement::on(box, "m", 20)}, 1.0 / 3},
        {{ModelMeasurement{"m", 20, {}, {}, "Other-1", "Other-1 box", "Linux", {}}}, 0.8 / 3},
        {{}, 0.3},
        {{ModelMeasurement::on(box, "m", 2000)}, 1.0},
        {{ModelMeasurement::on(box, "m", 1)}, 0.0},
    };
    // 20 tok/s measured here scores 1/3, and the same figure from another device 0.8/3, about
    // 0.267. No measurement gives 0.3, which lies between the two. The figures 2000 and 1 pin the
    // ends of the scale at 1 and 0.
    for (const auto &s : speeds) {
        const auto r = recommend(AdvisorGoal::fastest, {{c}, {}, s.measurements});
        EXPECT_NEAR(component(r.primary.value(), "speed"), s.expected, 1e-12) << s.expected;
    }
}

TEST(ModelAdvisorTest, QualityAndQuantisation) {
    LocalModelCard c = card("q");
    c.parameterCount = 8'000'000'000;
    c.quantization = "4bit";
    // The scale is logarithmic, from 100 million parameters (0) to 8 billion (1): log10(8e9) - 8
    // is about 1.903, the divisor used further down. Going from 4 to 3 bits then costs 0.15 of the
    // full score.
    EXPECT_NEAR(ModelAdvisor::qualityScore(c), 1.0, 1e-12);
    c.quantization = "3bit";
    EXPECT_NEAR(ModelAdvisor::qualityScore(c), 0.85, 1e-12);
    c.parameterCount = 100'000'000;
    EXPECT_EQ(ModelAdvisor::qualityScore(c), 0.0);
    c.parameterCount.reset(); // twice the weight bytes: 2e9 parameters
    c.quantization = "bf16";
    c.files[1].size = 1'000'000'000;
    // Comes to about 1.301 / 1.903 = 0.68. No bit width can be read from "bf16", and the expected
    // value has no deduction for it.
    EXPECT_NEAR(ModelAdvisor::qualityScore(c), (std::log10(2e9) - 8) / 1.9030899869919438, 1e-12);

    // A width counts only when its digits stand before "bit", in either case, with at most one
    // space or hyphen between. Hence "q8 16bit" gives 16 and not 8, "4--bit" gives nothing, and
    // "bf16" or "12" lack the word. The last number does not fit in 64 bits and must yield no
    // value instead of a wrapped one.
    const struct {
        const char *text;
        std::optional<std::int64_t> bits;
    } cases[] = {{"4bit", 4},
                 {"4-bit", 4},
                 {"8 Bit", 8},
                 {"3bit-dwq", 3},
                 {"bf16", {}},
                 {"mxfp4", {}},
                 {"Q4_K_M", {}},
                 {"mlx 6 bit", 6},
                 {"q8 16bit", 16},
                 {"4--bit", {}},
                 {"", {}},
                 {"12", {}},
                 {"99999999999999999999bit", {}}};
    for (const auto &c2 : cases) {
        EXPECT_EQ(ModelAdvisor::quantizationBits(c2.text), c2.bits) << c2.text;
    }
}

TEST(ModelAdvisorTest, Because) {
    const std::vector<std::string> r{"r1", "r2", "r3", "r4", "r5"};
    EXPECT_EQ(ModelAdvisor::because({}), "it can run here.");
    EXPECT_EQ(ModelAdvisor::because(std::span(r).first(1)), "r1.");
    EXPECT_EQ(ModelAdvisor::because(std::span(r).first(2)), "r1; and r2.");
    EXPECT_EQ(ModelAdvisor::because(std::span(r).first(3)), "r1; r2; and r3.");
    // Five reasons read the same as three: the sentence uses the first three and drops the rest,
    // so the order of reasons decides what a user sees.
    EXPECT_EQ(ModelAdvisor::because(r), "r1; r2; and r3.");
}

TEST(ModelAdvisorTest, ReasonSentences) {
    LocalModelCard c = card("coder");
    c.tags = {"coding"};
    c.thinking = ThinkingSupport{true, true, false};
    c.verified = VerifiedRecord{"2026-01-01", "Other-1 box", std::string(core::DeviceName::system),
                                "6.8.0",      42.5,          0.25};
    c.totalBytes = 3 * gib;
    // Assessed with the physical memory of `box` and no available figure, which is also what
    // recommend() falls back to without a reading. That is why the summary checked below can reuse
    // these sentences.
    const auto report =
        CompatibilityEngine::assess(c, std::nullopt, box, {16 * gib, std::nullopt, std::nullopt},
                                    ThermalLevel::nominal, runtime, {});
    // Taken from the report, so that the test checks the wording and not the memory estimate.
    const std::string need = MemoryGovernor::format(report.estimatedNeedBytes);
    const std::string budget = MemoryGovernor::format(report.budgetBytes);
    const std::vector<std::string> expected{
        "it is tagged for coding use",
        "its thinking mode can be switched on or off",
        "its compatibility class here is \u201cExcellent Fit\u201d: about " + need + " needed of " +
            budget + " usable (estimate)",
        "it was measured at 42.5 tok/s, first token in 0.25 s on Other-1 box, not on this device",
        "it was downloaded, loaded and run end to end on a " + std::string(core::DeviceName::noun) +
            " (not on an iPhone)",
        "its download is 3.0 GB"};
    EXPECT_EQ(ModelAdvisor::reasons(AdvisorGoal::programming, c, report, false, 1.0, true),
              expected);
    const auto r = recommend(AdvisorGoal::programming, {{c}});
    // Built from the first three of the expected sentences; speed, check and download size no
    // longer fit in.
    EXPECT_EQ(r.primary.value().summary,
              "A good fit for programming on this device because it is tagged for coding use; its "
              "thinking mode can be switched on or off; and " +
                  expected[2] + ".");

    // Measured here, installed, from an iPhone record, for quality, with a context note.
    CompatibilityReport here = report;
    // The changed basis drops "(estimate)" from the fit sentence. The local 150 tok/s replaces the
    // 42.5 of the record, and with no first-token time that part of the sentence is gone.
    here.basis = CompatibilityBasis::measuredOnThisDevice;
    here.measurement = ModelMeasurement::on(box, "coder", 150);
    // In the reasons the note loses its capital and its full stop, since because() joins sentences
    // with semicolons and ends them itself.
    here.contextNote = "Context reduced from 8,192 to 4,096 tokens because the device is hot.";
    c.verified->platform = "iOS";
    c.thinking = ThinkingSupport{true, false, true};
    const auto quality = ModelAdvisor::reasons(AdvisorGoal::bestQuality, c, here, true, 0, true);
    const std::vector<std::string> expectedQuality{
        "its compatibility class here is \u201cExcellent Fit\u201d: about " + need + " needed of " +
            budget + " usable",
        "it was measured at 150 tok/s on this device",
        "it was downloaded, loaded and run end to end on an iPhone",
        "it has 1.0 billion parameters (4-bit)",
        "it is already installed, so it works with no network at all",
        "context reduced from 8,192 to 4,096 tokens because the device is hot"};
    EXPECT_EQ(quality, expectedQuality);

    // The tag sentence when the card lacks the tag, and the other status sentences.
    LocalModelCard plain = card("plain");
    plain.thinking = ThinkingSupport{true, false, true};
    // The first sentence depends on the match value and on whether another candidate carries the
    // tag: at 0.6 the wording changes with `anyTagged` alone. "fastest" has no tag, so its list
    // opens with the fit.
    const struct {
        AdvisorGoal goal;
        double match;
        bool anyTagged;
        const char *first;
    } tags[] = {
        {AdvisorGoal::mathematics, 0.6, true, "it is a general model, not one tagged for math use"},
        {AdvisorGoal::mathematics, 0.6, false,
         "no available model is tagged for math use, and this is a general model"},
        {AdvisorGoal::advancedReasoning, 1.0, true, "it can reason step by step before answering"},
        {AdvisorGoal::advancedReasoning, 0.2, false,
         "no available model is tagged for reasoning use, and this is a general model"},
        {AdvisorGoal::fastest, 0, true,
         "its compatibility class here is \u201cExcellent Fit\u201d"},
    };
    for (const auto &t : tags) {
        EXPECT_TRUE(ModelAdvisor::reasons(t.goal, plain, report, false, t.match, t.anyTagged)
                        .front()
                        .starts_with(t.first))
            << t.first;
    }
    const auto plainReasons =
        ModelAdvisor::reasons(AdvisorGoal::offlinePrivacy, plain, report, false, 0, true);
    // `report` was assessed for "coder" and still carries that card's measurement, so the speed
    // sentence takes index 1 and the status sentence index 2.
    EXPECT_EQ(plainReasons[2], "it is listed as checked, without a recorded measurement");
    EXPECT_EQ(plainReasons.back(),
              "it runs entirely on the device: prompts and answers are not sent anywhere");
    plain.status = ModelStatus::experimental;
    EXPECT_EQ(ModelAdvisor::reasons(AdvisorGoal::fastest, plain, report, false, 0, true)[2],
              "it is experimental: nobody has run it with Zorva yet");
    // An unsupported status adds no sentence of its own, so three remain.
    plain.status = ModelStatus::unsupported;
    EXPECT_EQ(ModelAdvisor::reasons(AdvisorGoal::fastest, plain, report, false, 0, true).size(),
              3u);

    // The any-tagged flag follows the candidates.
    LocalModelCard tagged = card("tagged");
    // In capitals to show that tags are compared without regard to case. Since this card is
    // tagged, "other" must get the wording for a general model beside a tagged one.
    tagged.tags = {"MATH"};
    const auto math = recommend(AdvisorGoal::mathematics, {{tagged, card("other")}});
    ASSERT_TRUE(math.primary);
    EXPECT_EQ(math.primary->id(), "tagged");
    EXPECT_EQ(math.alternatives.at(0).reasons.front(),
              "it is a general model, not one tagged for math use");
}

TEST(ModelAdvisorTest, MemoryReadingDefaultsToThePhysicalMemory) {
    const auto r = recommend(AdvisorGoal::everydayChat, {{card("m")}});
    ASSERT_TRUE(r.primary);
    EXPECT_EQ(r.primary->compatibility.physicalBytes, 16 * gib);
    EXPECT_FALSE(r.primary->compatibility.availableBytes);
    // Without an available figure the budget is 70% of the physical memory: 17,179,869,184 bytes
    // give 12,025,908,428 after the cast cuts off the fraction.
    EXPECT_EQ(r.primary->compatibility.budgetBytes, static_cast<std::int64_t>(16.0 * gib * 0.7));
    const auto pressed = recommend(AdvisorGoal::everydayChat,
                                   {{card("m")}, {}, {}, MemoryReading{16 * gib, gib, {}}});
    // An available figure passed in is handed on to the report as it is; the tiny test model still
    // fits in 1 GiB.
    EXPECT_EQ(pressed.primary.value().compatibility.availableBytes, gib);
}

} // namespace modelAdvisorTests
} // namespace
} // namespace zorva::local
