/*
 * Checks the notes kept with a benchmark record, from their JSON text to the records a whole run
 * turns into. The first tests encode and decode BenchmarkNotes directly. The later ones build a
 * LocalBenchmarkResult from the sample and result helpers, pass it to
 * LocalBenchmarkController::records and read the notes back through notesOf, so they lean on the
 * decoding tested before. The expected figures follow from the constants in those two helpers, so
 * a change there shifts expectations in several tests. The last test covers the progress shown
 * during a run.
 */
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace benchmarkNotesTests {

using namespace std::chrono_literals;
using local::LocalBenchmarkResult;
using local::ThermalLevel;
using Sample = LocalBenchmarkResult::Sample;

// Gives each key listed in the encoding test a value. The fractions (1.25, 812.5, 3.0625, 0.375)
// are exact in binary, so comparing for equality after a trip through text is sound. A new field
// belongs both here and in that list of keys.
BenchmarkNotes everyField() {
    BenchmarkNotes notes;
    notes.version = 1;
    notes.summary = "Cold start, prompt \u201cgreeting\u201d of the general set.";
    notes.promptSet = "general";
    notes.promptID = "greeting";
    notes.warmSamples = 4;
    notes.loadTime = 1.25;
    notes.prefillTokensPerSecond = 812.5;
    notes.totalTime = 3.0625;
    notes.tokensGenerated = 160;
    notes.reasoningTokens = 12;
    notes.timeToFirstAnswerToken = 0.375;
    notes.contextLength = 32768;
    notes.effectiveContextLength = 4096;
    notes.thermalBefore = "nominal";
    notes.thermalAfter = "fair";
    notes.weightsMemoryBytes = 987'654'321;
    notes.architecture = "qwen2";
    notes.quantization = "4-bit";
    notes.measuredOn = "AMD EPYC 7B13";
    notes.platform = "linux";
    return notes;
}

TEST(BenchmarkNotes, EncodesCompactWithKeysAscendingAndAbsentFieldsLeftOut) {
    BenchmarkNotes bare;
    bare.summary = "S";
    // The version is not set here, so this also pins its default of 1.
    EXPECT_EQ(bare.encoded(), R"({"summary":"S","version":1})");

    const std::string full = everyField().encoded();
    // Compact: the text is its own canonical compact form.
    const auto parsed = core::JSONValue::parse(full);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serialized(false), full);
    // Searches the whole text, values included, which works as long as no text in everyField
    // contains "null".
    EXPECT_EQ(full.find("null"), std::string::npos);
    // Keys in ascending order, each once.
    const std::vector<std::string> keys{"architecture",
                                        "contextLength",
                                        "effectiveContextLength",
                                        "loadTime",
                                        "measuredOn",
                                        "platform",
                                        "prefillTokensPerSecond",
                                        "promptID",
                                        "promptSet",
                                        "quantization",
                                        "reasoningTokens",
                                        "summary",
                                        "thermalAfter",
                                        "thermalBefore",
                                        "timeToFirstAnswerToken",
                                        "tokensGenerated",
                                        "totalTime",
                                        "version",
                                        "warmSamples",
                                        "weightsMemoryBytes"};
    // Each search starts where the previous key was found, so a key that is out of order lies
    // behind `at` and is reported as missing. The quotes around the key keep "contextLength" from
    // matching inside "effectiveContextLength".
    std::size_t at = 0;
    for (const auto &key : keys) {
        const auto found = full.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + key.size();
    }
    // A large count is written as plain digits, without an exponent or separators.
    EXPECT_NE(full.find(R"("weightsMemoryBytes":987654321)"), std::string::npos);
    EXPECT_NE(full.find("\u201cgreeting\u201d"), std::string::npos);
}

TEST(BenchmarkNotes, RoundTripsEqualAndHashesAlike) {
    const BenchmarkNotes notes = everyField();
    const auto decoded = BenchmarkNotes::decode(notes.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, notes);
    // Equal notes must hash alike, or the unordered_set below could keep both copies of `notes`.
    EXPECT_EQ(std::hash<BenchmarkNotes>{}(*decoded), std::hash<BenchmarkNotes>{}(notes));

    BenchmarkNotes bare;
    bare.summary = "Only";
    EXPECT_EQ(BenchmarkNotes::decode(bare.encoded()), bare);

    BenchmarkNotes other = notes;
    other.platform.reset();
    EXPECT_NE(other, notes);
    // Three go in and two stay: the second `notes` is a duplicate, while `other` differs by one
    // absent field and so counts as its own value.
    std::unordered_set<BenchmarkNotes> both{notes, other, notes};
    EXPECT_EQ(both.size(), 2U);
}

// A figure JSON cannot carry turns the notes into the bare summary, which decodes to nothing.
TEST(BenchmarkNotes, ANonFiniteFigureStoresTheSummaryAlone) {
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Four figures times three values make twelve cases. Each starts from fresh notes, so a single
    // bad figure has to be enough to drop all the structured fields.
    for (const auto &spoil : std::vector<void (*)(BenchmarkNotes &, double)>{
             [](BenchmarkNotes &n, double x) { n.loadTime = x; },
             [](BenchmarkNotes &n, double x) { n.prefillTokensPerSecond = x; },
             [](BenchmarkNotes &n, double x) { n.totalTime = x; },
             [](BenchmarkNotes &n, double x) { n.timeToFirstAnswerToken = x; }}) {
        for (const double x : {infinity, -infinity, nan}) {
            BenchmarkNotes notes = everyField();
            spoil(notes, x);
            EXPECT_EQ(notes.encoded(), notes.summary);
            // The stored text is now a sentence that starts with "Cold", not a JSON object, so a
            // reader gets no notes from it and can still show the text itself.
            EXPECT_FALSE(BenchmarkNotes::decode(notes.encoded()));
        }
    }
    BenchmarkNotes broken = everyField();
    // The bytes 0xff and 0xfe cannot occur in valid UTF-8, so this text has no JSON form and takes
    // the same way out as a non-finite figure.
    broken.architecture = std::string("\xff\xfe");
    EXPECT_EQ(broken.encoded(), broken.summary);
}

// Decoding yields either complete notes or nothing: one known key of the wrong type rejects the
// whole text instead of dropping that field.
TEST(BenchmarkNotes, DecodesOnlyWellFormedNotes) {
    struct Case {
        const char *name;
        std::string text;
        std::optional<BenchmarkNotes> expected;
    };
    BenchmarkNotes bare;
    bare.summary = "S";
    BenchmarkNotes second = bare;
    second.version = 2;
    second.loadTime = 1.5;
    // Stays equal to `bare`, since a null in the text must read just like a missing key.
    BenchmarkNotes withNulls = bare;
    BenchmarkNotes negative = bare;
    negative.tokensGenerated = -3;
    negative.loadTime = -0.5;
    BenchmarkNotes wholeDouble = bare;
    // The text says 2 without a fraction; a field that holds a double must accept a whole number.
    wholeDouble.totalTime = 2;
    BenchmarkNotes huge = bare;
    // The same 1e300 is refused for contextLength, a 64-bit count, but fits a double.
    huge.totalTime = 1e300;
    BenchmarkNotes longText = bare;
    longText.summary = std::string(3'000'000, 'x');

    // The refused texts come first, the accepted ones after them. White space before the brace is
    // refused although JSON allows it, so the text has to begin with the object itself. Keys are
    // matched by exact case: "LoadTime" is an unknown key, and its text value does no harm, while
    // "loadTime" with a text value rejects the notes.
    const std::vector<Case> cases{
        {"empty text", "", std::nullopt},
        {"a plain sentence", "Latency probe of gpt-4o: 0.41 s to the first token.", std::nullopt},
        {"leading space", R"( {"summary":"S","version":1})", std::nullopt},
        {"leading newline", "\n{\"summary\":\"S\",\"version\":1}", std::nullopt},
        {"an empty object", "{}", std::nullopt},
        {"nearly JSON", R"({"summary":"S","version":1)", std::nullopt},
        {"trailing garbage", R"({"summary":"S","version":1}x)", std::nullopt},
        {"summary only", R"({"summary":"S"})", std::nullopt},
        {"version only", R"({"version":1})", std::nullopt},
        {"version as text", R"({"summary":"S","version":"1"})", std::nullopt},
        {"version with a fraction", R"({"summary":"S","version":1.5})", std::nullopt},
        {"version null", R"({"summary":"S","version":null})", std::nullopt},
        {"summary a number", R"({"summary":5,"version":1})", std::nullopt},
        {"loadTime as text", R"({"summary":"S","version":1,"loadTime":"1.5"})", std::nullopt},
        {"count as text", R"({"summary":"S","version":1,"tokensGenerated":"9"})", std::nullopt},
        {"count with a fraction", R"({"summary":"S","version":1,"warmSamples":2.5})", std::nullopt},
        {"count past 64 bits", R"({"summary":"S","version":1,"contextLength":1e300})",
         std::nullopt},
        {"text as a number", R"({"summary":"S","version":1,"platform":3})", std::nullopt},
        {"text as an object", R"({"summary":"S","version":1,"promptSet":{}})", std::nullopt},
        {"a boolean for a figure", R"({"summary":"S","version":1,"totalTime":true})", std::nullopt},
        {"an array", R"([{"summary":"S","version":1}])", std::nullopt},
        {"minimal", R"({"summary":"S","version":1})", bare},
        {"unknown keys ignored", R"({"summary":"S","version":1,"extra":[1,2],"LoadTime":"x"})",
         bare},
        {"nulls are absent",
         R"({"summary":"S","version":1,"loadTime":null,"promptID":null,"warmSamples":null})",
         withNulls},
        {"another version", R"({"version":2,"summary":"S","loadTime":1.5})", second},
        {"negative figures kept",
         R"({"summary":"S","version":1,"tokensGenerated":-3,)"
         R"("loadTime":-0.5})",
         negative},
        {"a whole double", R"({"summary":"S","version":1,"totalTime":2})", wholeDouble},
        {"a huge double", R"({"summary":"S","version":1,"totalTime":1e300})", huge},
        {"megabytes of summary", R"({"summary":")" + longText.summary + R"(","version":1})",
         longText},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BenchmarkNotes::decode(c.text), c.expected) << c.name;
    }
    // Deeply nested unknown values do not take the reader down.
    std::string deep = R"({"summary":"S","version":1,"x":)";
    // The brackets balance and "x" is an unknown key, so the text is well formed and the refusal
    // comes from the depth of 100,000 arrays alone.
    deep += std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_FALSE(BenchmarkNotes::decode(deep));
}

// ---- the records a run saves ----

Sample sample(std::string id, bool cold, double decode, std::optional<std::int64_t> prompt,
              std::optional<std::int64_t> output, std::optional<std::int64_t> reasoning = {}) {
    // Cold and warm samples get different fixed times and memory peaks, so an expectation shows
    // which kind a figure came from. Thermal levels and the effective context length stay unset; a
    // test that needs them sets them on the returned sample.
    Sample s;
    s.promptID = std::move(id);
    s.cold = cold;
    s.timeToFirstToken = cold ? 2.0 : 0.2;
    s.decodeTokensPerSecond = decode;
    // Tied to the decode rate: a sample made with 20 has a prompt rate of 200, which is what the
    // cold notes expect later.
    s.promptTokensPerSecond = decode * 10;
    s.promptTokens = prompt;
    s.outputTokens = output;
    s.peakMemoryBytes = cold ? 900 : 700;
    s.totalTime = cold ? 4.0 : 1.0;
    s.reasoningTokens = reasoning;
    return s;
}

LocalBenchmarkResult result(std::vector<Sample> samples,
                            std::optional<std::string> set = std::string("general")) {
    // The total time and the token count are not the sums of the samples, so a test can tell a
    // figure taken from the run from one added up. Three warm samples with 9, 11 and 10 output
    // tokens give 30, while the run says 77.
    LocalBenchmarkResult r;
    r.modelID = "tiny";
    r.modelRevision = std::string(40, 'a');
    r.device.platform = local::DeviceFacts::Platform::linux;
    r.device.modelIdentifier = "Test CPU";
    r.device.osVersion = "6.1";
    r.startedAt = core::Date(std::chrono::seconds(1'780'000'000));
    r.loadTime = 0.5;
    r.thermalBefore = ThermalLevel::nominal;
    r.thermalAfter = ThermalLevel::fair;
    r.samples = std::move(samples);
    r.promptSet = std::move(set);
    r.totalTime = 9.0;
    r.tokensGenerated = 77;
    return r;
}

BenchmarkNotes notesOf(const persistence::BenchmarkRecord &record) {
    auto notes = BenchmarkNotes::decode(record.notes);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. On failure the default notes let the caller's own checks go on.
    EXPECT_TRUE(notes) << record.notes;
    return notes.value_or(BenchmarkNotes{});
}

// A run becomes at most two records: one for the cold sample, then one for all the warm samples
// together. A kind without samples gets no record, so an empty run saves nothing. The summary also
// switches between "prompt" and "prompts" by the number of warm samples.
TEST(LocalBenchmarkRecords, ColdOnlyWarmOnlyOrNone) {
    struct Case {
        const char *name;
        std::vector<Sample> samples;
        std::vector<bool> coldFlags;
        std::vector<std::string> summaries;
    };
    const std::vector<Case> cases{
        {"none", {}, {}, {}},
        {"cold only",
         {sample("greeting", true, 20, 5, 9)},
         {true},
         {"Cold start, prompt \u201cgreeting\u201d of the general set."}},
        {"one warm",
         {sample("a", false, 30, 5, 9)},
         {false},
         {"Median of 1 warm prompt of the general set."}},
        {"cold and two warm",
         {sample("greeting", true, 20, 5, 9), sample("a", false, 30, 5, 9),
          sample("b", false, 40, 6, 10)},
         {true, false},
         {"Cold start, prompt \u201cgreeting\u201d of the general set.",
          "Median of 2 warm prompts of the general set."}},
    };
    for (const auto &c : cases) {
        const auto records = LocalBenchmarkController::records(result(c.samples));
        // Has to stop the test on a mismatch, since the loop below indexes the expected lists by
        // the number of records.
        ASSERT_EQ(records.size(), c.coldFlags.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].isColdStart, c.coldFlags[i]) << c.name;
            EXPECT_EQ(notesOf(records[i]).summary, c.summaries[i]) << c.name;
        }
    }
}

// The cold record repeats its one sample, while the warm record condenses three. Their decode
// rates of 30, 50 and 40 are out of order on purpose of the check: the median is 40, whereas the
// middle one as listed is 50.
TEST(LocalBenchmarkRecords, TheColumnsAndNotesOfBothRecords) {
    const auto r = result({sample("greeting", true, 20, 5, 9, 3), sample("a", false, 30, {}, 9),
                           sample("b", false, 50, 4, 11), sample("c", false, 40, {}, 10)});
    const auto records = LocalBenchmarkController::records(r);
    ASSERT_EQ(records.size(), 2U);
    const auto &cold = records[0];
    const auto &warm = records[1];

    // An id has the 36 characters of a UUID in text form, and comparing it with its upper-case
    // copy shows that it holds no lower-case letters.
    EXPECT_EQ(cold.id.size(), 36U);
    EXPECT_NE(cold.id, warm.id);
    EXPECT_EQ(cold.id, QString::fromStdString(cold.id).toUpper().toStdString());
    for (const auto *record : {&cold, &warm}) {
        EXPECT_EQ(record->model, core::ModelRef(core::ProviderKind::mlx, "tiny"));
        EXPECT_EQ(record->deviceModel, "Test CPU");
        EXPECT_EQ(record->osVersion, "6.1");
        EXPECT_EQ(record->modelRevision, std::string(40, 'a'));
    }
    EXPECT_EQ(cold.createdAt, r.startedAt);
    // The warm record is stamped one millisecond later, so ordering by time keeps the cold one
    // first although both come from the same run.
    EXPECT_EQ(warm.createdAt - cold.createdAt, 1ms);

    EXPECT_EQ(cold.timeToFirstToken, 2.0);
    EXPECT_EQ(cold.tokensPerSecond, 20.0);
    EXPECT_EQ(cold.promptTokens, 5);
    EXPECT_EQ(cold.outputTokens, 9);
    EXPECT_EQ(cold.peakMemoryBytes, 900);
    EXPECT_EQ(cold.thermalState, "fair"); // the sample has none: the result's

    EXPECT_EQ(warm.timeToFirstToken, 0.2);
    EXPECT_EQ(warm.tokensPerSecond, 40.0);
    // Of the warm samples just "b" knows its prompt tokens; the two unknown counts add nothing to
    // the sum.
    EXPECT_EQ(warm.promptTokens, 4);
    // The sum 9 + 11 + 10 of the warm samples, without the 9 of the cold one.
    EXPECT_EQ(warm.outputTokens, 30);
    // The warm samples peak at 700. The 900 is the cold sample's, so this column holds the peak of
    // the whole run.
    EXPECT_EQ(warm.peakMemoryBytes, 900);
    EXPECT_EQ(warm.thermalState, "fair");

    BenchmarkNotes coldNotes;
    coldNotes.summary = "Cold start, prompt \u201cgreeting\u201d of the general set.";
    coldNotes.promptSet = "general";
    coldNotes.promptID = "greeting";
    coldNotes.loadTime = 0.5;
    // Ten times the decode rate of 20, as sample sets it.
    coldNotes.prefillTokensPerSecond = 200;
    // Time and tokens are the cold sample's own 4.0 and 9, not the run's 9.0 and 77.
    coldNotes.totalTime = 4.0;
    coldNotes.tokensGenerated = 9;
    coldNotes.reasoningTokens = 3;
    coldNotes.thermalBefore = "nominal";
    coldNotes.thermalAfter = "fair";
    coldNotes.measuredOn = "Test CPU";
    coldNotes.platform = "linux";
    EXPECT_EQ(notesOf(cold), coldNotes);

    // Starting from the cold notes states what both share: load time, thermal levels, device,
    // platform and prompt set. The lines below are the differences.
    BenchmarkNotes warmNotes = coldNotes;
    warmNotes.summary = "Median of 3 warm prompts of the general set.";
    warmNotes.promptID.reset();
    warmNotes.warmSamples = 3;
    // The median of 300, 500 and 400.
    warmNotes.prefillTokensPerSecond = 400;
    // The warm notes carry the totals of the whole run, the cold start included.
    warmNotes.totalTime = 9.0;
    warmNotes.tokensGenerated = 77;
    warmNotes.reasoningTokens.reset(); // none of the warm samples reasoned
    EXPECT_EQ(notesOf(warm), warmNotes);
}

// What a sample measured itself wins over the run's value, and without a prompt set the summary
// speaks of the custom set while promptSet stays absent.
TEST(LocalBenchmarkRecords, SampleFactsOverTheResultsAndCustomSets) {
    auto cold = sample("greeting", true, 20, 5, 9);
    cold.thermalBefore = ThermalLevel::serious;
    cold.thermalAfter = ThermalLevel::critical;
    cold.effectiveContextLength = 2048;
    auto a = sample("a", false, 30, 5, 9, 4);
    a.effectiveContextLength = 1024;
    auto b = sample("b", false, 30, 5, 9, 0);
    b.effectiveContextLength = 512;
    auto r = result({cold, a, b, sample("c", false, 30, 5, 9)}, std::nullopt);
    // The result now has both this name and the device's "Test CPU"; the notes must prefer this
    // one.
    r.measuredOn = "Measured CPU";
    const auto records = LocalBenchmarkController::records(r);
    ASSERT_EQ(records.size(), 2U);
    // The column takes the level after the sample, critical, not the one before it, serious.
    EXPECT_EQ(records[0].thermalState, "critical");
    const auto coldNotes = notesOf(records[0]);
    EXPECT_EQ(coldNotes.thermalBefore, "serious");
    EXPECT_EQ(coldNotes.thermalAfter, "critical");
    EXPECT_EQ(coldNotes.effectiveContextLength, 2048);
    EXPECT_EQ(coldNotes.measuredOn, "Measured CPU");
    EXPECT_EQ(coldNotes.summary, "Cold start, prompt \u201cgreeting\u201d of the custom set.");
    EXPECT_FALSE(coldNotes.promptSet);
    const auto warmNotes = notesOf(records[1]);
    EXPECT_EQ(warmNotes.summary, "Median of 3 warm prompts of the custom set.");
    // The warm samples report 4, 0 and nothing. One sample without a count does not blank the
    // figure, unlike in the test above, where no warm sample had one.
    EXPECT_EQ(warmNotes.reasoningTokens, 4);
    // The warm samples give 1024, 512 and nothing; the notes hold the smaller. The cold sample's
    // 2048 plays no part.
    EXPECT_EQ(warmNotes.effectiveContextLength, 512);
    // The cold sample's serious level stays out of the warm notes, which keep the run's level.
    EXPECT_EQ(warmNotes.thermalBefore, "nominal");
    EXPECT_FALSE(warmNotes.promptSet);
}

// A figure the engine could not measure stays absent in the columns and in the notes; a warm
// record without any prompt tokens says 0 there, as it sums.
TEST(LocalBenchmarkRecords, MissingFiguresStayMissing) {
    // Nothing but the prompt's id is set, and the sample still counts as a warm one and yields a
    // record.
    Sample bare;
    bare.promptID = "a";
    auto r = result({bare});
    // The result helper fills these three in, so they have to be cleared for the run to lack them
    // as well.
    r.loadTime.reset();
    r.totalTime.reset();
    r.tokensGenerated.reset();
    const auto records = LocalBenchmarkController::records(r);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].timeToFirstToken);
    EXPECT_FALSE(records[0].tokensPerSecond);
    EXPECT_FALSE(records[0].peakMemoryBytes);
    EXPECT_EQ(records[0].promptTokens, 0);
    EXPECT_EQ(records[0].outputTokens, 0);
    const auto notes = notesOf(records[0]);
    EXPECT_FALSE(notes.loadTime);
    EXPECT_FALSE(notes.prefillTokensPerSecond);
    EXPECT_FALSE(notes.totalTime);
    EXPECT_FALSE(notes.tokensGenerated);

    // A non-finite engine figure leaves the notes as the summary; the record is still kept.
    auto spoilt = result({sample("a", false, 30, 5, 9)});
    spoilt.loadTime = std::numeric_limits<double>::infinity();
    const auto kept = LocalBenchmarkController::records(spoilt);
    ASSERT_EQ(kept.size(), 1U);
    // Compared as raw text because notesOf would fail here: a bare summary does not decode.
    EXPECT_EQ(kept[0].notes, "Median of 1 warm prompt of the general set.");
}

// The shown value is held between 0 and the prompt count: 7 of 4 shows 4, and -1 of 4 shows 0.
// With no prompts the upper bound is 0 too, so 1 of 0 shows 0.
TEST(LocalBenchmarkState, TheShownProgressNeverPassesThePrompts) {
    struct Case {
        std::int64_t progress, promptCount, shown;
    };
    for (const auto &c :
         std::vector<Case>{{0, 4, 0}, {3, 4, 3}, {4, 4, 4}, {7, 4, 4}, {1, 0, 0}, {-1, 4, 0}}) {
        LocalBenchmarkState state;
        state.progress = c.progress;
        state.promptCount = c.promptCount;
        EXPECT_EQ(state.shownProgress(), c.shown) << c.progress << "/" << c.promptCount;
    }
    // A fresh state already counts the standard prompts, before any run has set a number.
    EXPECT_EQ(LocalBenchmarkState().promptCount,
              static_cast<std::int64_t>(local::LocalBenchmark::standardPrompts().size()));
}

} // namespace benchmarkNotesTests
} // namespace
} // namespace zorva::ui::testing
