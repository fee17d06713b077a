/*
 * Checks how stored benchmark records become the texts, badges, tiles, bars and comparison rows of
 * the benchmarks lab, with no widget involved. Test data takes one path: a record is built with
 * fixed defaults, its notes are decoded into an entry, and functions working on lists get pointers
 * to those entries. A record's device name is compared with the fixture computer to decide whether
 * it was measured here. Where numbers or dates are formatted for a locale, the tests pass the
 * locale and time zone themselves, so the expected strings do not depend on the machine running
 * them.
 */
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace benchmarksLabContentTests {

using core::ModelRef;
using core::ProviderKind;
using local::DeviceFacts;
using Tone = design::ZorvaBadge::Tone;

// Records whose device string is exactly this model identifier count as measured here; the tests
// below repeat the string by hand.
DeviceFacts thisComputer() {
    DeviceFacts device;
    device.platform = DeviceFacts::Platform::linux;
    device.modelIdentifier = "AMD-EPYC-7B13";
    device.osVersion = "6.1.0";
    return device;
}

// Arguments cover what the tests vary; the rest is fixed and turns up in expected values later:
// first token after 0.25 s, 10 tokens in, 20 out, 512 MB of peak memory, a nominal thermal state
// and empty notes. Unless a test passes seconds, all records share one date.
persistence::BenchmarkRecord record(std::string id, ModelRef model, std::string device, bool cold,
                                    std::optional<double> speed,
                                    std::int64_t seconds = 1'700'000'000) {
    return persistence::BenchmarkRecord(std::move(id), std::move(model), std::move(device), "6.1.0",
                                        std::nullopt, cold, 0.25, speed, 10, 20, 512 * 1024 * 1024,
                                        "nominal", core::Date(std::chrono::seconds(seconds)), "");
}

BenchmarkEntry entry(persistence::BenchmarkRecord r) {
    // Decoding has to come before the move on the next line, which may leave the record's notes
    // empty.
    auto notes = BenchmarkNotes::decode(r.notes);
    return BenchmarkEntry{std::move(r), std::move(notes)};
}

// The result points into the given vector. It must stay alive and must not grow while the pointers
// are in use, so the tests fill their entries first and convert them last.
std::vector<const BenchmarkEntry *> pointers(const std::vector<BenchmarkEntry> &entries) {
    std::vector<const BenchmarkEntry *> out;
    for (const auto &e : entries) {
        out.push_back(&e);
    }
    return out;
}

// Two conditions must both hold: the model ran on the local runtime, and the device name matches
// letter for letter. The cloud and system models fail the first although their device matches, and
// the lower-case name fails the second. On a simulator nothing counts as here, even with a
// matching name.
TEST(BenchmarksLabContent, IsHereNeedsOurRuntimeAndThisMachineExactly) {
    const ModelRef tiny(ProviderKind::mlx, "tiny");
    struct Case {
        const char *name;
        persistence::BenchmarkRecord record;
        DeviceFacts::Platform platform;
        bool here;
    };
    const std::vector<Case> cases = {
        {"same machine", record("a", tiny, "AMD-EPYC-7B13", false, 1), DeviceFacts::Platform::linux,
         true},
        {"case differs", record("b", tiny, "amd-epyc-7b13", false, 1), DeviceFacts::Platform::linux,
         false},
        {"other machine", record("c", tiny, "Intel-i7", false, 1), DeviceFacts::Platform::linux,
         false},
        {"cloud model",
         record("d", ModelRef(ProviderKind::openAI, "gpt"), "AMD-EPYC-7B13", false, 1),
         DeviceFacts::Platform::linux, false},
        {"system model",
         record("e", ModelRef(ProviderKind::appleFoundation, "s"), "AMD-EPYC-7B13", false, 1),
         DeviceFacts::Platform::linux, false},
        {"simulator", record("f", tiny, "AMD-EPYC-7B13", false, 1),
         DeviceFacts::Platform::simulator, false},
    };
    for (const auto &c : cases) {
        auto device = thisComputer();
        device.platform = c.platform;
        EXPECT_EQ(benchmarkIsHere(c.record, device), c.here) << c.name;
    }

    // The partition keeps the order on both sides.
    std::vector<BenchmarkEntry> all;
    // The cases are reused as records only; their platform is left behind. That is why "f",
    // refused above as a simulator run, lands on the near side now that the device is the Linux
    // one: "a" and "f" here, "b" to "e" elsewhere.
    for (const auto &c : cases) {
        all.push_back(entry(c.record));
    }
    const auto parts = partitionBenchmarks(all, thisComputer());
    ASSERT_EQ(parts.here.size(), 2U);
    EXPECT_EQ(parts.here[0]->record.id, "a");
    EXPECT_EQ(parts.here[1]->record.id, "f");
    ASSERT_EQ(parts.other.size(), 4U);
    EXPECT_EQ(parts.other[0]->record.id, "b");
    EXPECT_EQ(parts.other[3]->record.id, "e");
    // An empty optional stands for records that have not been read, and is accepted like an empty
    // list.
    const std::optional<std::vector<BenchmarkEntry>> unread;
    EXPECT_TRUE(partitionBenchmarks(unread, thisComputer()).here.empty());
}

TEST(BenchmarksLabContent, BarsTakeTheFirstTenWithASpeedAndWholeNames) {
    // An ID without a name returns nothing, and the bar then falls back to the model's own ID, as
    // "plain" does below.
    const auto names = [](const std::string &id) -> std::optional<std::string> {
        if (id == "sixteen") {
            return std::string("Sixteen chars ok");
        }
        if (id == "seventeen") {
            return std::string("Seventeen chars!!");
        }
        return std::nullopt;
    };
    // Thirteen entries, twelve of them with a speed. The first ten of those are r0 to r9, so r10
    // and r11 are dropped.
    std::vector<BenchmarkEntry> entries;
    entries.push_back(entry(record("r0", ModelRef(ProviderKind::mlx, "sixteen"), "M", true, 40)));
    // No speed, so it gets no bar and uses up no number: the next entry is labelled "2.", not
    // "3.".
    entries.push_back(entry(record("skip", ModelRef(ProviderKind::mlx, "x"), "M", false, {})));
    entries.push_back(
        entry(record("r1", ModelRef(ProviderKind::mlx, "seventeen"), "M", false, 0.5)));
    for (int i = 2; i < 12; ++i) {
        entries.push_back(entry(
            record("r" + std::to_string(i), ModelRef(ProviderKind::mlx, "plain"), "M", false, i)));
    }
    const auto bars = benchmarkBars(pointers(entries), names);
    ASSERT_EQ(bars.size(), 10U);
    EXPECT_EQ(bars[0], (BenchmarkBar{"r0", QStringLiteral("1. Sixteen chars ok"),
                                     QStringLiteral("Cold"), 40}));
    EXPECT_EQ(bars[1].label, QStringLiteral("2. Seventeen chars!!"));
    EXPECT_EQ(bars[1].kind, QStringLiteral("Warm"));
    EXPECT_EQ(bars[2].label, QStringLiteral("3. plain"));
    EXPECT_EQ(bars[9].id, "r9");
    // The chart leaves a quarter of headroom above the fastest bar: 40 times 1.25 is 50. The next
    // two checks show the floor: a peak of 0.8 would give 1.0, but anything under 1, or no bars at
    // all, ends at 1.25.
    EXPECT_EQ(benchmarkChartUpperBound(bars), 50.0);

    const std::vector<BenchmarkBar> small{
        {"a", QStringLiteral("1. a"), QStringLiteral("Warm"), 0.8},
        {"b", QStringLiteral("2. b"), QStringLiteral("Cold"), 0.8}};
    EXPECT_EQ(benchmarkChartUpperBound(small), 1.25);
    EXPECT_EQ(benchmarkChartUpperBound({}), 1.25);
    EXPECT_EQ(benchmarkChartName(), QStringLiteral("Decode speed of past runs on this computer"));
    // The spoken form puts the kind in lower case and separates bars with a full stop, with none
    // after the last.
    EXPECT_EQ(benchmarkChartDescription(small),
              QStringLiteral("1. a, warm: 0.8 tokens per second. 2. b, cold: 0.8 tokens per "
                             "second"));
}

TEST(BenchmarksLabContent, FactsLineTable) {
    BenchmarkNotes full;
    full.summary = "S";
    full.platform = "linux";
    full.quantization = "4-bit";
    full.contextLength = 8192;
    full.tokensGenerated = 1234;
    full.thermalBefore = "nominal";
    full.thermalAfter = "fair";
    // Has both lengths, so its case shows that the 4,096 tokens really used replace the window of
    // 8,192 instead of standing beside it.
    BenchmarkNotes effective = full;
    effective.effectiveContextLength = 4096;
    // Half a thermal pair. An arrow needs both ends, so the "serious" here is not shown and the
    // line uses the record's own "nominal". The platform from these notes is used, though, and
    // turns the system word into macOS.
    BenchmarkNotes onlyAfter;
    onlyAfter.summary = "S";
    onlyAfter.platform = "macOS";
    onlyAfter.thermalAfter = "serious";

    auto withRevision = [](std::optional<std::string> revision) {
        auto r = record("x", ModelRef(ProviderKind::mlx, "m"), "CPU", false, 1);
        r.modelRevision = std::move(revision);
        return r;
    };
    struct Case {
        const char *name;
        persistence::BenchmarkRecord record;
        std::optional<BenchmarkNotes> notes;
        const char *line;
    };
    // Items without a value vanish together with their separator. A revision of 40 characters is
    // cut to 7, while one of 5 is kept whole and not padded.
    const std::vector<Case> cases = {
        {"no notes: the system word and the column's thermal state", withRevision(std::nullopt),
         std::nullopt, "CPU · Linux 6.1.0 · thermal nominal"},
        {"long revision cut to 7", withRevision(std::string(40, 'a')), std::nullopt,
         "CPU · Linux 6.1.0 · rev aaaaaaa · thermal nominal"},
        {"short revision whole", withRevision("abcde"), std::nullopt,
         "CPU · Linux 6.1.0 · rev abcde · thermal nominal"},
        {"every item", withRevision(std::nullopt), full,
         "CPU · Linux 6.1.0 · 4-bit · context 8,192 tokens · 1,234 tokens out · thermal nominal → "
         "fair"},
        {"effective length wins", withRevision(std::nullopt), effective,
         "CPU · Linux 6.1.0 · 4-bit · context 4,096 tokens · 1,234 tokens out · thermal nominal → "
         "fair"},
        {"only the after state: the column's", withRevision(std::nullopt), onlyAfter,
         "CPU · macOS 6.1.0 · thermal nominal"},
    };
    for (const auto &c : cases) {
        // The fixed locale is what puts the commas into 8,192 and 1,234.
        EXPECT_EQ(benchmarkFactsLine(c.record, c.notes, "en_US").toStdString(), c.line) << c.name;
    }
}

TEST(BenchmarksLabContent, ProbeSentenceAndRecord) {
    struct Case {
        std::optional<double> headers;
        std::optional<double> total;
        const char *sentence;
    };
    // Each time adds its own short sentence, and a missing one adds nothing. Times from ten
    // seconds up have one decimal, so 12.34 reads 12.3, while 0.4567 is rounded to 0.46.
    const std::vector<Case> cases = {
        {0.42, 1.3, "Cloud latency probe. Headers 0.42 s. Total 1.30 s."},
        {12.34, std::nullopt, "Cloud latency probe. Headers 12.3 s."},
        {std::nullopt, 0.4567, "Cloud latency probe. Total 0.46 s."},
        {std::nullopt, std::nullopt, "Cloud latency probe."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(benchmarkProbeSentence(c.headers, c.total), c.sentence);
    }

    LabRunState run;
    const auto now = core::Date(std::chrono::seconds(1'700'000'000));
    // An untouched run state has neither model nor timing, and gives no record to save.
    EXPECT_FALSE(benchmarkProbeRecord(run, thisComputer(), local::ThermalLevel::fair, now, "id"));
    run.model = ModelRef(ProviderKind::openAI, "gpt");
    run.timing = core::GenerationTiming{};
    run.timing->timeToFirstToken = 0.3;
    run.timing->totalTime = 1.3;
    run.timeToHeaders = 0.42;
    const auto noUsage =
        benchmarkProbeRecord(run, thisComputer(), local::ThermalLevel::fair, now, "id");
    ASSERT_TRUE(noUsage);
    // Without usage from the provider the counts stay absent. Zeros would claim a measurement that
    // was never made.
    EXPECT_FALSE(noUsage->promptTokens);
    EXPECT_FALSE(noUsage->outputTokens);
    run.usage = core::TokenUsage{};
    run.usage->inputTokens = 12;
    run.usage->outputTokens = 2;
    const auto saved =
        benchmarkProbeRecord(run, thisComputer(), local::ThermalLevel::fair, now, "id");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "id");
    EXPECT_EQ(saved->model, *run.model);
    EXPECT_EQ(saved->deviceModel, "AMD-EPYC-7B13");
    EXPECT_EQ(saved->osVersion, "6.1.0");
    EXPECT_FALSE(saved->modelRevision);
    EXPECT_FALSE(saved->isColdStart);
    EXPECT_EQ(saved->timeToFirstToken, 0.3);
    // Speed and memory stay empty even though output tokens and a total time are available: a
    // probe is stored with its latency and not with a decode speed.
    EXPECT_FALSE(saved->tokensPerSecond);
    EXPECT_FALSE(saved->peakMemoryBytes);
    EXPECT_EQ(saved->promptTokens, 12);
    EXPECT_EQ(saved->outputTokens, 2);
    EXPECT_EQ(saved->thermalState, "fair");
    EXPECT_EQ(saved->createdAt, now);
    // The notes of a probe are a plain sentence, built from the header time and the total. The
    // card test below relies on such text being shown as it stands.
    EXPECT_EQ(saved->notes, "Cloud latency probe. Headers 0.42 s. Total 1.30 s.");
}

TEST(BenchmarksLabContent, RecordCardsOfTheThreeKinds) {
    const auto device = thisComputer();
    // A cloud probe: its sentence as the summary, token tiles, no second row.
    auto probe = record("p", ModelRef(ProviderKind::openAI, "gpt"), "AMD-EPYC-7B13", false, {});
    probe.notes = "Cloud latency probe. Headers 0.42 s.";
    // The record's device is this computer and the model is a cloud one. The card gets the probe
    // badge and the date, with no cold or warm badge and no note about where it was measured.
    const auto cloud =
        benchmarkRecordContent(entry(probe), device, {.displayName = "GPT"}, "en_US", "UTC");
    EXPECT_EQ(cloud.name, QStringLiteral("GPT"));
    ASSERT_EQ(cloud.badges.size(), 2U);
    EXPECT_EQ(cloud.badges[0],
              (BenchmarkBadge{QStringLiteral("Cloud probe"),
                              QStringLiteral("antenna.radiowaves.left.and.right"), Tone::neutral}));
    EXPECT_EQ(cloud.badges[1].symbol, QStringLiteral("calendar"));
    ASSERT_EQ(cloud.figures.size(), 3U);
    EXPECT_EQ(cloud.figures[0].label, QStringLiteral("First token"));
    EXPECT_EQ(cloud.figures[1].label, QStringLiteral("Input"));
    EXPECT_EQ(cloud.figures[1].value, QStringLiteral("10"));
    EXPECT_EQ(cloud.figures[2].label, QStringLiteral("Output"));
    EXPECT_FALSE(cloud.noteFigures);
    EXPECT_EQ(cloud.summary, QStringLiteral("Cloud latency probe. Headers 0.42 s."));

    // A warm record of another machine with its notes: the set, where, the second row.
    BenchmarkNotes notes;
    notes.summary = "Median of 4 warm prompts.";
    notes.promptSet = "general knowledge";
    notes.loadTime = 1.5;
    auto warm = record("w", ModelRef(ProviderKind::mlx, "tiny"), "Intel-i7", false, 31.26);
    // Encoded here and decoded again when the entry is made, so the card is checked against notes
    // that went through their stored form.
    warm.notes = notes.encoded();
    const auto elsewhere = benchmarkRecordContent(
        entry(warm), device, {.cardName = "Tiny", .publisher = "Acme"}, "en_US", "UTC");
    EXPECT_EQ(elsewhere.name, QStringLiteral("Tiny"));
    EXPECT_EQ(elsewhere.vendor, "Acme");
    // The count is asserted before the badges are indexed. Warm, prompt set and place are checked
    // in that order; the place appears only because the device differs from this computer.
    ASSERT_EQ(elsewhere.badges.size(), 4U);
    EXPECT_EQ(elsewhere.badges[0].text, QStringLiteral("Warm"));
    EXPECT_EQ(elsewhere.badges[0].tone, Tone::warning);
    EXPECT_EQ(elsewhere.badges[1].text, QStringLiteral("General Knowledge"));
    EXPECT_EQ(elsewhere.badges[2],
              (BenchmarkBadge{QStringLiteral("Measured on Intel-i7"),
                              QStringLiteral("arrow.left.arrow.right"), Tone::cyan}));
    EXPECT_EQ(elsewhere.figures[1].value, QStringLiteral("31.3"));
    // The record holds 512 times 1024 times 1024 bytes, which is shown as a whole 512 MB.
    EXPECT_EQ(elsewhere.figures[2].value, QStringLiteral("512 MB"));
    ASSERT_TRUE(elsewhere.noteFigures);
    // The second note tile is the load time, 1.5 with two decimals. The first keeps its place
    // without a value, since these notes hold nothing for it.
    EXPECT_EQ((*elsewhere.noteFigures)[1].value, QStringLiteral("1.50"));
    EXPECT_FALSE((*elsewhere.noteFigures)[0].value);
    EXPECT_EQ(elsewhere.summary, QStringLiteral("Median of 4 warm prompts."));

    // A cold record here whose notes are not JSON: its columns and the raw text.
    auto cold = record("c", ModelRef(ProviderKind::mlx, "gone"), "AMD-EPYC-7B13", true, 9);
    cold.notes = "{not json";
    // No names are passed, so the title falls back to the model's ID. Notes that cannot be decoded
    // cost the card its second row but not its summary, which shows the raw text.
    const auto broken = benchmarkRecordContent(entry(cold), device, {}, "en_US", "UTC");
    EXPECT_EQ(broken.name, QStringLiteral("gone"));
    ASSERT_EQ(broken.badges.size(), 2U);
    EXPECT_EQ(broken.badges[0].text, QStringLiteral("Cold"));
    EXPECT_FALSE(broken.noteFigures);
    EXPECT_EQ(broken.summary, QStringLiteral("{not json"));
    cold.notes.clear();
    // Empty notes give no summary at all, rather than an empty one.
    EXPECT_FALSE(benchmarkRecordContent(entry(cold), device, {}, "en_US", "UTC").summary);
}

TEST(BenchmarksLabContent, ComparisonRowsUseTheNewestWarmRunHere) {
    local::InstalledModel tiny;
    tiny.card.id = "tiny";
    tiny.card.displayName = "Tiny";
    local::InstalledModel other;
    other.card.id = "other";
    other.card.displayName = "Other";
    std::vector<BenchmarkEntry> here;
    // The newest and fastest record of all, but a cold one. If cold runs were not skipped, the row
    // would show 99.
    here.push_back(entry(record("a-cold", ModelRef(ProviderKind::mlx, "tiny"), "M", true, 99, 5)));
    // Equal dates: the one whose id sorts first comes first in the records.
    here.push_back(entry(record("b-warm", ModelRef(ProviderKind::mlx, "tiny"), "M", false, 20, 4)));
    here.push_back(entry(record("c-warm", ModelRef(ProviderKind::mlx, "tiny"), "M", false, 10, 4)));
    const auto rows = hereComparisonRows({tiny, other}, pointers(here), "en_US", "UTC");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name, QStringLiteral("Tiny"));
    EXPECT_EQ(rows[0].speed, 20);
    EXPECT_EQ(rows[0].firstToken, 0.25);
    EXPECT_FALSE(rows[0].detail.isEmpty());
    // An installed model without a warm run here still gets a row, with a text in place of its
    // figures.
    EXPECT_EQ(
        rows[1],
        (ComparisonRow{QStringLiteral("Other"), QStringLiteral("Not measured here"), {}, {}, {}}));
    const auto tiles = comparisonTiles(rows[1]);
    // The tiles stay three even without values, so measured and unmeasured models line up.
    ASSERT_EQ(tiles.size(), 3U);
    EXPECT_FALSE(tiles[0].value);
    EXPECT_EQ(comparisonTiles(rows[0])[2].value, QStringLiteral("512 MB"));

    // Collapsed, the list stops at six rows; the flag lifts that limit, and a list of three is
    // shorter than it anyway.
    EXPECT_EQ(shownCatalogueRows(7, false), 6U);
    EXPECT_EQ(shownCatalogueRows(7, true), 7U);
    EXPECT_EQ(shownCatalogueRows(3, false), 3U);
    auto simulator = thisComputer();
    simulator.platform = DeviceFacts::Platform::simulator;
    EXPECT_EQ(benchmarkDeviceBadge(simulator), QStringLiteral("Simulator"));
    EXPECT_EQ(benchmarkDeviceBadge(thisComputer()), QStringLiteral("AMD-EPYC-7B13"));
}

TEST(BenchmarksLabContent, CountsAndProgressTexts) {
    EXPECT_EQ(benchmarkRecordCount(0), QStringLiteral("0 records"));
    EXPECT_EQ(benchmarkRecordCount(1), QStringLiteral("1 record"));
    EXPECT_EQ(benchmarkClearedText(1), QStringLiteral("1 record deleted"));
    EXPECT_EQ(benchmarkClearedText(3), QStringLiteral("3 records deleted"));
    EXPECT_EQ(benchmarkPromptCountDetail(1), QStringLiteral("1 fixed prompts"));
    EXPECT_EQ(benchmarkRunTitle(), QStringLiteral("Run on this computer"));
    // Nothing is finished at zero, so the text speaks of loading the model instead of "0 of 4".
    EXPECT_EQ(benchmarkProgressText(0, 4),
              QStringLiteral("Loading the model and running the first prompt…"));
    EXPECT_EQ(benchmarkProgressText(2, 4), QStringLiteral("2 of 4 prompts measured"));
    EXPECT_EQ(benchmarkProgressFraction(2, 4), 0.5);
    // A total of zero cannot be divided by and counts as finished, giving a full bar.
    EXPECT_EQ(benchmarkProgressFraction(1, 0), 1.0);
}

} // namespace benchmarksLabContentTests
} // namespace
} // namespace zorva::ui
