// The result card of an on-device benchmark: what it shows of a result, and its reference PNGs
// in both schemes.

#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkResultCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace benchmarkResultCardTests {

using local::LocalBenchmarkResult;
using local::ThermalLevel;
using Sample = LocalBenchmarkResult::Sample;

// An absent text becomes "-", so the tables below can tell a tile or fact with no value apart from
// one holding an empty string.
std::string shown(const std::optional<QString> &text) {
    return text ? text->toStdString() : std::string("-");
}

// The cold flag picks the slower set of figures, so a value taken from the wrong kind of sample
// shows up in the expected strings. The decimals are there to be rounded: 1.8432 is shown as 1.84,
// 0.1234 as 0.12, 41.26 as 41.3. The memory is exactly 700 times 1024 times 1024 bytes, hence "700
// MB".
Sample sample(std::string id, bool cold) {
    Sample s;
    s.promptID = std::move(id);
    s.cold = cold;
    s.timeToFirstToken = cold ? 1.8432 : 0.1234;
    s.decodeTokensPerSecond = cold ? 41.26 : 48.04;
    s.promptTokensPerSecond = cold ? 310.0 : 402.5;
    s.promptTokens = 24;
    s.outputTokens = 96;
    s.peakMemoryBytes = 734'003'200;
    s.totalTime = cold ? 4.125 : 2.25;
    s.outputPreview = "Photosynthesis turns light, water and carbon dioxide into sugar and oxygen.";
    return s;
}

// The base result for the tests and scenes below: one cold sample first, then two warm ones. That
// order matters, because later cases remove the cold sample by erasing the first element and drop
// warm ones by shrinking the vector. Each call builds a new value, so a caller may change its copy
// freely.
LocalBenchmarkResult result() {
    LocalBenchmarkResult r;
    r.modelID = "qwen2.5-0.5b";
    r.modelRevision = "0123456789abcdef0123456789abcdef01234567";
    r.device.platform = local::DeviceFacts::Platform::linux;
    r.device.modelIdentifier = "AMD Ryzen 7 7840U";
    r.device.osVersion = "6.8.0";
    r.loadTime = 0.62;
    r.weightsMemoryBytes = 293'601'280;
    r.thermalBefore = ThermalLevel::nominal;
    r.thermalAfter = ThermalLevel::fair;
    r.promptSet = "general";
    r.architecture = "qwen2";
    r.quantization = "4-bit";
    r.contextLength = 512;
    r.totalTime = 12.5;
    r.tokensGenerated = 480;
    r.samples = {sample("capital", true), sample("photosynthesis", false), sample("haiku", false)};
    // The third sample carries the special cases: it ran into the output limit, spent tokens on
    // thinking and left no preview text, which the content has to replace with its placeholder.
    r.samples[2].stopReason = core::StopReason::maxTokens;
    r.samples[2].reasoningTokens = 12;
    r.samples[2].outputPreview.clear();
    // Only the warm samples get an effective length. With 400 and 300 present, the "Context used"
    // row is expected to read 300 tokens, not the model's window of 512.
    r.samples[1].effectiveContextLength = 400;
    r.samples[2].effectiveContextLength = 300;
    return r;
}

// Each figure is one part of the line, joined by a middle dot, and a part with nothing to show
// leaves no gap or separator behind. The total and the stop reason close the line in every case
// here.
TEST(BenchmarkSampleLine, JoinsThePresentFiguresThenTotalAndStop) {
    struct Case {
        const char *name;
        Sample sample;
        std::string line;
    };
    // Only the total is set, so the line also pins what a default stop reason reads as:
    // "complete".
    Sample bare;
    bare.totalTime = 9.5;
    Sample ten = bare;
    // Ten is the point where seconds go from two decimals to one: 9.5 reads "9.50 s" and 10 reads
    // "10.0 s".
    ten.totalTime = 10;
    ten.stopReason = core::StopReason::maxTokens;
    Sample full = sample("a", false);
    full.timeToFirstAnswerToken = 0.5;
    full.reasoningTokens = 1'234;
    Sample noThinking = sample("a", false);
    // A count of zero drops the thinking part altogether instead of printing "0 thinking".
    noThinking.reasoningTokens = 0;
    Sample bad = bare;
    // Infinite and negative figures are treated like missing ones. The line falls back to the
    // total inherited from the bare sample, followed by the word for a cancelled run.
    bad.timeToFirstToken = std::numeric_limits<double>::infinity();
    bad.decodeTokensPerSecond = -1;
    bad.promptTokens = -5;
    bad.stopReason = core::StopReason::cancelled;
    const std::vector<Case> cases{
        {"nothing measured", bare, "9.50 s total \u00b7 complete"},
        {"ten seconds", ten, "10.0 s total \u00b7 reached the output limit"},
        {"every part", full,
         "first token 0.12 s \u00b7 first answer token 0.50 s \u00b7 prefill 402.5 tok/s \u00b7 "
         "decode 48.0 tok/s \u00b7 24 tokens in \u00b7 96 tokens out \u00b7 1234 thinking "
         "\u00b7 2.25 s total \u00b7 complete"},
        {"no thinking", noThinking,
         "first token 0.12 s \u00b7 prefill 402.5 tok/s \u00b7 decode 48.0 tok/s \u00b7 24 "
         "tokens in \u00b7 96 tokens out \u00b7 2.25 s total \u00b7 complete"},
        {"unusable figures left out", bad, "9.50 s total \u00b7 stopped"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BenchmarksLabView::sampleLine(c.sample).toStdString(), c.line) << c.name;
    }
}

TEST(BenchmarkResultContent, TilesFactsAndPrompts) {
    const auto content = benchmarkResultContent(result());
    EXPECT_EQ(content.provenance.toStdString(), "Measured on AMD Ryzen 7 7840U, Linux 6.8.0");
    // The cold row is optional and is dereferenced just below, so the test has to end here if it
    // is missing.
    ASSERT_TRUE(content.coldTiles);
    std::vector<std::string> tiles;
    // Pointers let the optional's contents and the two plain rows go through one loop without
    // copies. The order is cold, warm, run, and the flat list compared below depends on it.
    for (const auto *row : {&*content.coldTiles, &content.warmTiles, &content.runTiles}) {
        for (const auto &tile : *row) {
            tiles.push_back(tile.label.toStdString() + "=" + shown(tile.value) + " " +
                            shown(tile.unit));
        }
    }
    // Both warm samples hold the same figures, so their median is that same figure: 48.04 becomes
    // 48.0. Peak memory carries its unit inside the value, which is why its unit prints as "-".
    EXPECT_EQ(tiles, (std::vector<std::string>{
                         "First token=1.84 s", "Decode=41.3 tok/s", "Load=0.62 s",
                         "First token=0.12 s", "Decode=48.0 tok/s", "Prefill=402.5 tok/s",
                         "Peak memory=700 MB -", "Total=12.5 s", "Tokens out=480 -"}));
    EXPECT_EQ(content.warmHeader.toStdString(), "Median of 2 later prompts");

    std::vector<std::string> facts;
    for (const auto &fact : content.facts) {
        facts.push_back(fact.label.toStdString() + "=" + shown(fact.value) +
                        (fact.mono ? " (mono)" : ""));
    }
    // Comparing whole vectors pins the order of the rows as well as their texts. The 40-character
    // revision is cut to its first 12, and 293,601,280 bytes divided by 1024 twice gives 280 MB.
    // The output limit is no field set in the fixture; the cases further down show it following
    // the prompt set.
    EXPECT_EQ(facts, (std::vector<std::string>{
                         "Device=AMD Ryzen 7 7840U (mono)",
                         "System=Linux 6.8.0",
                         "Prompt set=General",
                         "Model revision=0123456789ab (mono)",
                         "Architecture=qwen2 (mono)",
                         "Quantization=4-bit",
                         "Model context window=512 tokens",
                         "Context used=300 tokens",
                         "Thermal state=Nominal before, Fair after",
                         "Weights in memory=280 MB",
                         "Output limit=160 tokens per prompt, seed 7",
                     }));
    ASSERT_EQ(content.prompts.size(), 3U);
    EXPECT_TRUE(content.prompts[0].cold);
    EXPECT_FALSE(content.prompts[1].cold);
    EXPECT_EQ(content.prompts[2].preview, BenchmarkResultContent::noText);
    // The prompt row must carry the very text that the line function gives for the same sample, so
    // the two cannot drift apart. A second call to the fixture is fine here because it returns
    // equal values each time.
    EXPECT_EQ(content.prompts[2].line, BenchmarksLabView::sampleLine(result().samples[2]));
}

// Every case changes a fresh copy of the base result, builds the content from it and checks only
// what that change should affect.
TEST(BenchmarkResultContent, EdgesOfAResult) {
    struct Case {
        const char *name;
        std::function<void(LocalBenchmarkResult &)> change;
        std::function<void(const BenchmarkResultContent &)> expect;
    };
    // Keeps two failures apart: a row that exists without a value gives "-", while a label that is
    // not there at all gives "<no row>". Cases expecting "-" therefore also prove that the row
    // stays in place.
    const auto fact = [](const BenchmarkResultContent &content, const char *label) {
        for (const auto &f : content.facts) {
            if (f.label == QLatin1String(label)) {
                return shown(f.value);
            }
        }
        return std::string("<no row>");
    };
    const std::vector<Case> cases{
        {"no cold sample", [](auto &r) { r.samples.erase(r.samples.begin()); },
         [](const auto &c) {
             EXPECT_FALSE(c.coldTiles);
             EXPECT_EQ(c.warmHeader.toStdString(), "Median of 2 later prompts");
         }},
        {"one warm sample", [](auto &r) { r.samples.resize(2); },
         [](const auto &c) { EXPECT_EQ(c.warmHeader.toStdString(), "Median of 1 later prompt"); }},
        {"no warm sample", [](auto &r) { r.samples.resize(1); },
         [](const auto &c) {
             // With only the cold sample left, the warm header is still written, with a count of
             // zero and the plural, and its tiles have no values.
             EXPECT_EQ(c.warmHeader.toStdString(), "Median of 0 later prompts");
             for (const auto &tile : c.warmTiles) {
                 EXPECT_FALSE(tile.value) << tile.label.toStdString();
             }
         }},
        {"no prompt set", [](auto &r) { r.promptSet.reset(); },
         [&](const auto &c) {
             // A missing set name leaves its own row empty, but the limit row still falls back to
             // 160 tokens.
             EXPECT_EQ(fact(c, "Prompt set"), "-");
             EXPECT_EQ(fact(c, "Output limit"), "160 tokens per prompt, seed 7");
         }},
        {"reasoning set", [](auto &r) { r.promptSet = "reasoning"; },
         [&](const auto &c) {
             EXPECT_EQ(fact(c, "Prompt set"), "Reasoning");
             // The number is formatted by the same helper the content can be compared with, so the
             // expectation holds whatever digit grouping the locale uses for 1024.
             EXPECT_EQ(fact(c, "Output limit"),
                       formattedTokens(1024).toStdString() + " per prompt, seed 7");
         }},
        {"coding set", [](auto &r) { r.promptSet = "coding"; },
         [&](const auto &c) {
             EXPECT_EQ(fact(c, "Output limit"), "320 tokens per prompt, seed 7");
         }},
        {"an unknown set name", [](auto &r) { r.promptSet = "long form"; },
         [&](const auto &c) {
             // A name outside the known sets is shown with each word capitalised and gets the same
             // 160-token limit as the general set.
             EXPECT_EQ(fact(c, "Prompt set"), "Long Form");
             EXPECT_EQ(fact(c, "Output limit"), "160 tokens per prompt, seed 7");
         }},
        {"short revision and none", [](auto &r) { r.modelRevision = "abc"; },
         [&](const auto &c) { EXPECT_EQ(fact(c, "Model revision"), "abc"); }},
        {"no revision", [](auto &r) { r.modelRevision.reset(); },
         [&](const auto &c) { EXPECT_EQ(fact(c, "Model revision"), "-"); }},
        {"no context used",
         [](auto &r) {
             for (auto &s : r.samples) {
                 s.effectiveContextLength.reset();
             }
         },
         [&](const auto &c) { EXPECT_EQ(fact(c, "Context used"), "-"); }},
        {"measured on another name", [](auto &r) { r.measuredOn = "Bench rig"; },
         [&](const auto &c) {
             // The given name replaces the processor name in both the fact row and the provenance
             // sentence, while the system part stays as it was.
             EXPECT_EQ(fact(c, "Device"), "Bench rig");
             EXPECT_EQ(c.provenance.toStdString(), "Measured on Bench rig, Linux 6.8.0");
         }},
        {"missing and broken figures",
         [](auto &r) {
             // Mixes two kinds of bad input, absent values and present but unusable ones (not a
             // number, a negative count). Both must end up as tiles without a value.
             r.loadTime = std::numeric_limits<double>::quiet_NaN();
             r.totalTime.reset();
             r.tokensGenerated = -1;
             r.weightsMemoryBytes.reset();
             r.contextLength.reset();
             for (auto &s : r.samples) {
                 s.peakMemoryBytes.reset();
             }
         },
         [&](const auto &c) {
             ASSERT_TRUE(c.coldTiles);
             // Index 2 of the cold row is the load time, the figure set to not-a-number above.
             EXPECT_FALSE((*c.coldTiles)[2].value);
             for (const auto &tile : c.runTiles) {
                 EXPECT_FALSE(tile.value) << tile.label.toStdString();
             }
             EXPECT_EQ(fact(c, "Weights in memory"), "-");
             EXPECT_EQ(fact(c, "Model context window"), "-");
         }},
        {"a large context in the locale's grouping", [](auto &r) { r.contextLength = 32'768; },
         [&](const auto &c) {
             EXPECT_EQ(fact(c, "Model context window"),
                       (formattedInteger(32'768) + QStringLiteral(" tokens")).toStdString());
         }},
    };
    for (const auto &c : cases) {
        // The checks run inside lambdas shared by one loop, so a failure would otherwise not say
        // which case it belongs to.
        SCOPED_TRACE(c.name);
        auto r = result();
        c.change(r);
        c.expect(benchmarkResultContent(r));
    }
}

TEST(BenchmarkResultCard, TheCardShowsTheFootnoteInPlaceOfTheColdTiles) {
    auto r = result();
    r.samples.erase(r.samples.begin());
    // No parent is passed, so the test owns the card and has to delete it. In the screenshot test
    // the frame is the parent and does that instead.
    const std::unique_ptr<BenchmarkResultCard> card(BenchmarksLabView::resultCard(r));
    EXPECT_EQ(card->objectName(), QStringLiteral("benchmark-result"));
    ASSERT_TRUE(card->findChild<design::ZorvaText *>(QStringLiteral("benchmark-result-no-cold")));
    // The warm block's six; no cold tile, so no "Load" either.
    EXPECT_EQ(card->findChildren<design::MetricTile *>().size(), 6);
    // The row's object name ends in the prompt's ID, which is how a single prompt can be found in
    // the widget tree.
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("benchmark-result-prompt-haiku")));
}

// ---- reference PNGs ----

struct Scene {
    const char *name;
    // A function rather than a stored result, so the data is built when the test for that scene
    // runs.
    std::function<LocalBenchmarkResult()> make;
};

// The list is built on the first call, so it does not depend on the order in which static objects
// are initialised. Shots refer to a scene by its index here, so the test instantiation and the
// test body must see the same list.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"benchmark-result", [] { return result(); }},
        {"benchmark-result-no-cold",
         [] {
             auto r = result();
             r.samples.erase(r.samples.begin());
             return r;
         }},
    };
    return all;
}

class BenchmarkResultShots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(BenchmarkResultShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Holds the animation clock at zero so that a moving element is drawn in the same state on
    // each run. The setting outlives this test's objects and has to be released at the end.
    design::Timeline::setFrozenTime(0.0);
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    QWidget frame;
    // Set up before the card is created, so the card is built with the shot's scheme already in
    // place.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(BenchmarksLabView::resultCard(scene.make(), &frame));
    // The stretch takes up the spare height of the first, oversized layout, so the card itself is
    // not pulled taller.
    layout->addStretch();
    // Laid out once with room to spare, so the fact rows settle, then cut to the height the
    // card needs at that width.
    constexpr int width = 520;
    frame.resize(width, 3000);
    frame.show();
    QApplication::processEvents();
    // The height includes the margins of 16 on each side, which also leave the card 488 of the 520
    // pixels in width. The events are processed again so the new size is laid out before the
    // picture is taken.
    frame.resize(width, layout->totalHeightForWidth(width));
    QApplication::processEvents();
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(frame, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    // Lets the clock run again for later tests in the same process. The comparison above is an
    // EXPECT and not an ASSERT, so a mismatch still reaches this line.
    design::Timeline::setFrozenTime(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Scenes, BenchmarkResultShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace benchmarkResultCardTests
} // namespace
} // namespace zorva::ui
