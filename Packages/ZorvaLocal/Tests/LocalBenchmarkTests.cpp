/*
 * Checks the benchmark from its prompt sets to the results it stores. The first tests cover the
 * built-in prompts, the search for fenced code, the default limits and the statistics over samples
 * made by hand. The engine tests install a model, make an engine and run the benchmark through it:
 * each prompt becomes one generation and one sample, and a sample is cold when it was the first
 * generation of the loaded instance. The engine's monitor keeps a record per generation, and
 * metricsSince picks one by model and time of asking.
 */
#include "EngineFixture.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zorva::local {
namespace {
namespace localBenchmarkTests {

using testing::EngineFixture;
using Prompt = LocalBenchmark::Prompt;
using Sample = LocalBenchmarkResult::Sample;
using PromptSet = LocalBenchmark::PromptSet;

std::vector<std::string> ids(const std::vector<Prompt> &prompts) {
    std::vector<std::string> out;
    for (const auto &prompt : prompts) {
        out.push_back(prompt.id);
    }
    return out;
}

// The width and height a PNG's header declares.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::vector<std::uint8_t> &png) {
    // Joins four bytes with the highest first, as PNG stores numbers: 00 00 01 80 gives 384. The
    // width starts at byte 16, after the 8-byte signature and the length and type of the first
    // chunk, and the height follows at 20. Using at() makes data that is too short throw instead
    // of being read past its end.
    const auto word = [&](std::size_t at) {
        return std::uint32_t{png.at(at)} << 24 | std::uint32_t{png.at(at + 1)} << 16 |
               std::uint32_t{png.at(at + 2)} << 8 | std::uint32_t{png.at(at + 3)};
    };
    return {word(16), word(20)};
}

TEST(BenchmarkPromptsTest, TheFourSets) {
    EXPECT_EQ(ids(LocalBenchmark::promptsFor(PromptSet::general)),
              (std::vector<std::string>{"short-answer", "list", "summarize", "reasoning"}));
    EXPECT_EQ(ids(LocalBenchmark::reasoningPrompts()),
              (std::vector<std::string>{"arithmetic", "logic", "sequence", "units"}));
    EXPECT_EQ(ids(LocalBenchmark::codingPrompts()),
              (std::vector<std::string>{"swift-function", "python-bug", "javascript-refactor"}));
    EXPECT_EQ(ids(LocalBenchmark::visionPrompts()),
              (std::vector<std::string>{"colour", "chart", "text", "describe"}));

    const Prompt &summarize = LocalBenchmark::standardPrompts()[2];
    EXPECT_EQ(summarize.system, "You are a concise assistant.");
    // The exact length guards the text against accidental edits, since timings for this prompt can
    // be compared only while its input stays the same.
    EXPECT_EQ(summarize.text.size(), 1615u);
    EXPECT_TRUE(summarize.text.ends_with("already in the context. "));
    for (const auto &prompt : LocalBenchmark::standardPrompts()) {
        EXPECT_TRUE(prompt.images.empty() && !prompt.reasoning && !prompt.codeLanguage);
    }
    for (const auto &prompt : LocalBenchmark::reasoningPrompts()) {
        EXPECT_EQ(prompt.reasoning, core::ReasoningEffort::medium);
        EXPECT_FALSE(prompt.system);
    }
    // Each coding prompt asks for, and the two with code also carry, a block of its language.
    for (const auto &prompt : LocalBenchmark::codingPrompts()) {
        ASSERT_TRUE(prompt.codeLanguage);
        // The fence and the language name must stand together in the instruction, with the same
        // name that codeLanguage holds.
        EXPECT_NE(prompt.text.find("```" + *prompt.codeLanguage + " fenced block."),
                  std::string::npos);
    }
    // Python's meaning depends on indentation, so the eight spaces must survive in the embedded
    // code.
    EXPECT_NE(LocalBenchmark::codingPrompts()[1].text.find("\n        total += v\n"),
              std::string::npos);
    EXPECT_TRUE(
        LocalBenchmark::containsFencedBlock(LocalBenchmark::codingPrompts()[2].text, "javascript"));

    std::vector<std::string> titles;
    // Walking all the cases also checks their order, because the titles are compared as a list,
    // and that each raw value leads back to its own set.
    for (const PromptSet set : core::allCases<PromptSet>()) {
        titles.emplace_back(title(set));
        EXPECT_EQ(core::fromRawValue<PromptSet>(core::rawValue(set)), set);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Reasoning", "Coding", "Vision"}));
}

TEST(BenchmarkPromptsTest, VisionImages) {
    const auto prompts = LocalBenchmark::visionPrompts();
    ASSERT_EQ(prompts.size(), 4u);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {384, 384}, {768, 512}, {768, 512}, {768, 512}};
    // The count was asserted to be 4 above, so the index stays inside the table of four sizes.
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        ASSERT_EQ(prompts[i].images.size(), 1u);
        EXPECT_EQ(prompts[i].images[0].mimeType, "image/png");
        EXPECT_EQ(pngSize(prompts[i].images[0].data), sizes[i]) << prompts[i].id;
        EXPECT_FALSE(prompts[i].system || prompts[i].reasoning || prompts[i].codeLanguage);
    }
    EXPECT_EQ(prompts[1].images, prompts[3].images); // the same chart
    EXPECT_NE(prompts[1].images, prompts[2].images);

    // A drawing that fails leaves its prompts out; with none drawn the set is empty.
    const auto none = [] { return std::optional<std::vector<std::uint8_t>>(); };
    auto images = LocalBenchmark::TestImages::standard();
    // The chart serves two prompts, so losing that one drawing removes both "chart" and
    // "describe", and the other two keep their order.
    images.chart = none;
    EXPECT_EQ(ids(LocalBenchmark::visionPrompts(images)),
              (std::vector<std::string>{"colour", "text"}));
    EXPECT_TRUE(LocalBenchmark::visionPrompts({none, none, none}).empty());
}

TEST(BenchmarkPromptsTest, FencedBlocks) {
    const struct {
        const char *text;
        const char *language;
        bool expected;
    } cases[] = {
        {"", "python", false},
        {"```js\nx()\n```", "JavaScript", true},
        {"```TS\nlet a\n```", "javascript", true},
        {"```\ncode\n```", "python", false},
        {"```\ncode\n```", "swift", false},
        {"intro\n```python3\nprint(1)", "python", true},
        {"```python", "python", true},
        {"```swift\nlet a = 1\n```\n```python\nb = 2\n```", "swift", true},
        {"```swift\nlet a = 1\n```\n```python\nb = 2\n```", "python", true},
        {"```sql\nselect 1\n```", "sql", true},
        {"```sql\nselect 1\n```", "python", false},
        {"  \t```py  \nx\n\t```", "python", true},
        // An inner fence closes the block; the next one opens a new one.
        {"```text\n```python\n```\nrest", "python", false},
        {"```rust\nfn main() {}\n```python", "rust", true},
        // Text after the closing backticks is ignored.
        {"```go\nx\n``` go on\n", "go", true},
        {"```python\nx\n```\n```swift\nopen", "python", true},
        {"```swift\nopen", "python", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalBenchmark::containsFencedBlock(c.text, c.language), c.expected)
            << c.text << " / " << c.language;
    }
    EXPECT_FALSE(LocalBenchmark::containsAnyFencedBlock(""));
    // Neither a single inline backtick nor a pair at the start of a line is a fence. Below, one
    // indented fence is enough, without a closing one.
    EXPECT_FALSE(LocalBenchmark::containsAnyFencedBlock("no code `here`\n``not a fence"));
    EXPECT_TRUE(LocalBenchmark::containsAnyFencedBlock("text\n   ```\n"));
}

TEST(LocalBenchmarkTest, SetsAndLimits) {
    // Without an explicit limit the set decides: 1024 for reasoning, 320 for coding and 160 for
    // the other two. A given limit replaces this even when it is smaller.
    EXPECT_EQ(LocalBenchmark(PromptSet::reasoning).maxOutputTokens, 1024);
    EXPECT_EQ(LocalBenchmark(PromptSet::reasoning, 200).maxOutputTokens, 200);
    EXPECT_EQ(LocalBenchmark(PromptSet::general).maxOutputTokens, 160);
    EXPECT_EQ(LocalBenchmark(PromptSet::coding).maxOutputTokens, 320);
    EXPECT_EQ(LocalBenchmark(PromptSet::vision).maxOutputTokens, 160);
    EXPECT_EQ(LocalBenchmark(PromptSet::coding).promptSet, PromptSet::coding);

    auto standard = LocalBenchmark::standardPrompts();
    // A plain list is recognised as the general set only when it equals the standard prompts in
    // the same order. Reversed it has no set, and the reasoning list gets no name either, so
    // results from such runs are not filed under a set.
    EXPECT_EQ(LocalBenchmark(standard, 50).promptSet, PromptSet::general);
    std::reverse(standard.begin(), standard.end());
    EXPECT_EQ(LocalBenchmark(standard, 50).promptSet, std::nullopt);
    EXPECT_EQ(LocalBenchmark(LocalBenchmark::reasoningPrompts(), 50).promptSet, std::nullopt);
}

// The optional figures default to absent, so a test names only those it is about.
Sample sample(bool cold, std::optional<double> ttft, std::optional<double> decode = {},
              std::optional<std::int64_t> peak = {}) {
    Sample s;
    s.cold = cold;
    s.timeToFirstToken = ttft;
    s.decodeTokensPerSecond = decode;
    s.peakMemoryBytes = peak;
    return s;
}

TEST(LocalBenchmarkResultTest, WarmMediansAndPeak) {
    constexpr std::int64_t GB = std::int64_t{1} << 30;
    LocalBenchmarkResult result;
    // The cold sample holds extreme values to show that it stays out of the warm medians: its 9.0
    // seconds and 1.0 tokens per second would shift both. Warm times 0.3, 0.1 and 0.2 sort to a
    // middle of 0.2, and the decode speeds 30 and 10 average to 20.
    result.samples = {sample(true, 9.0, 1.0, 6 * GB), sample(false, 0.3, 30.0, 5 * GB),
                      sample(false, 0.1, std::nullopt, 5 * GB), sample(false, 0.2, 10.0)};
    ASSERT_TRUE(result.cold());
    EXPECT_EQ(result.cold()->timeToFirstToken, 9.0);
    EXPECT_EQ(result.warm().size(), 3u);
    EXPECT_DOUBLE_EQ(*result.warmTimeToFirstToken(), 0.2);
    EXPECT_DOUBLE_EQ(*result.warmDecodeTokensPerSecond(), 20.0); // the one without is skipped
    EXPECT_FALSE(result.warmPromptTokensPerSecond());
    // Unlike the medians, the peak covers the cold sample too, so 6 GB wins over the warm 5 GB.
    EXPECT_EQ(result.peakMemoryBytes(), 6 * GB);

    result.samples = {sample(false, 0.1), sample(false, 0.4), sample(false, 0.2),
                      sample(false, 0.3)};
    EXPECT_FALSE(result.cold());
    // With an even count the two middle values are averaged: 0.1, 0.2, 0.3, 0.4 gives (0.2 + 0.3)
    // / 2 = 0.25.
    EXPECT_DOUBLE_EQ(*result.warmTimeToFirstToken(), 0.25);
    EXPECT_FALSE(result.warmDecodeTokensPerSecond());
    EXPECT_FALSE(result.peakMemoryBytes());

    // An empty list has no median, which is how figures that no warm sample carries stay absent
    // instead of turning into zero.
    EXPECT_FALSE(LocalBenchmarkResult::median({}));
    EXPECT_EQ(LocalBenchmarkResult::median({5.0}), 5.0);
    EXPECT_EQ(LocalBenchmarkResult::median({3.0, 1.0}), 2.0);
}

TEST(LocalBenchmarkResultTest, ProvenanceAndCoding) {
    LocalBenchmarkResult result;
    result.modelID = "m";
    result.device = {DeviceFacts::Platform::macOS, "Mac15,3", "15.1.0", 1};
    result.measuredOn = "Mac15,3";
    EXPECT_EQ(result.provenanceLabel(), "Measured on Mac15,3, macOS 15.1.0");
    result.device = {DeviceFacts::Platform::linux, "AMD-EPYC", "6.1.0", 1};
    result.measuredOn = "AMD-EPYC";
    EXPECT_EQ(result.provenanceLabel(), "Measured on AMD-EPYC, Linux 6.1.0");

    result.samples = {sample(true, 0.5)};
    result.samples[0].outputPreview = "Hi";
    const core::JSONValue json = core::encode(result);
    // Absent values are left out of the JSON, both in the result itself and inside a sample, and
    // decoding must bring them back as absent.
    EXPECT_FALSE(json["modelRevision"]);
    EXPECT_FALSE((*(*json["samples"])[std::int64_t{0}])["decodeTokensPerSecond"]);
    EXPECT_EQ(core::decode<LocalBenchmarkResult>(json), result);
    // A record without `measuredOn` is labelled from the device.
    core::JSONValue older = json;
    (void)older.remove("measuredOn");
    const auto decoded = core::decode<LocalBenchmarkResult>(older);
    EXPECT_FALSE(decoded.measuredOn);
    EXPECT_EQ(decoded.provenanceLabel(), "Measured on AMD-EPYC, Linux 6.1.0");
}

TEST(LocalBenchmarkResultTest, RecordOfTheRequest) {
    LocalRuntimeMonitor monitor;
    const core::Date issued = core::now();
    // Times are set relative to the moment of asking, so the test needs no waiting.
    const auto at = [&](int offsetMs) { return issued + std::chrono::milliseconds(offsetMs); };
    monitor.record({"m", at(-5), 1, core::StopReason::endOfTurn}); // an earlier generation
    EXPECT_FALSE(LocalBenchmark::metricsSince(monitor, "m", issued));
    LocalGenerationMetrics first("m", at(1), 1, core::StopReason::endOfTurn);
    LocalGenerationMetrics second("m", at(2), 1, core::StopReason::maxTokens);
    monitor.record(first);
    monitor.record(second);
    monitor.record({"other", at(3), 1, core::StopReason::endOfTurn});
    // Three records belong to "m". The one from 5 ms earlier is too old, and of the remaining two
    // the later one is returned. The newest record of all belongs to another model and is passed
    // over.
    EXPECT_EQ(LocalBenchmark::metricsSince(monitor, "m", issued), second);
    EXPECT_FALSE(LocalBenchmark::metricsSince(monitor, "absent", issued));
}

class LocalBenchmarkEngineTest : public EngineFixture {};

TEST_F(LocalBenchmarkEngineTest, ColdThenWarmThroughTheEngine) {
    models.install("bench");
    auto engine = makeEngine();
    const LocalBenchmark benchmark(PromptSet::general);

    // The last argument asks for a fresh load, which makes the first prompt cold. No revision is
    // given, yet the result below still carries one.
    const LocalBenchmarkResult result = benchmark.run("bench", *engine, std::nullopt, true);
    ASSERT_EQ(result.samples.size(), 4u);
    EXPECT_EQ(result.samples[0].promptID, "short-answer");
    EXPECT_EQ(result.samples[3].promptID, "reasoning");
    ASSERT_TRUE(result.cold());
    EXPECT_EQ(result.cold()->promptID, "short-answer");
    EXPECT_EQ(result.warm().size(), 3u);
    // Adds up the samples separately, so the total in the result is checked against its parts.
    std::int64_t tokens = 0;
    for (const auto &s : result.samples) {
        EXPECT_EQ(s.outputPreview, "Hello world");
        EXPECT_EQ(s.stopReason, core::StopReason::endOfTurn);
        EXPECT_GT(s.outputTokens.value_or(0), 0);
        EXPECT_TRUE(s.promptTokens && s.effectiveContextLength);
        tokens += s.outputTokens.value_or(0);
    }
    EXPECT_EQ(result.tokensGenerated, tokens);
    EXPECT_TRUE(result.warmTimeToFirstToken());
    EXPECT_EQ(result.modelID, "bench");
    EXPECT_EQ(result.modelRevision, std::string(40, 'b'));
    EXPECT_EQ(result.promptSet, "general");
    EXPECT_EQ(result.measuredOn, DeviceFacts::current().modelIdentifier);
    EXPECT_EQ(result.device, DeviceFacts::current());
    ASSERT_TRUE(result.loadTime && result.totalTime);
    EXPECT_GT(*result.totalTime, 0);
    EXPECT_EQ(result.architecture, engine->loadedInfo("bench")->architecture);
    EXPECT_EQ(result.contextLength, engine->loadedInfo("bench")->contextLength);
    // One record per prompt: the run starts no extra warm-up generation that would show up here.
    EXPECT_EQ(engine->monitor()->history().size(), 4u);

    // Loaded and used: nothing is cold. Reloaded: the first is cold again.
    const auto warm = benchmark.run("bench", *engine, "r1", false);
    EXPECT_FALSE(warm.cold());
    EXPECT_EQ(warm.warm().size(), 4u);
    // A revision passed by the caller is reported as given.
    EXPECT_EQ(warm.modelRevision, "r1");
    EXPECT_EQ(warm.loadTime, result.loadTime); // the same loaded instance
    const auto again = benchmark.run("bench", *engine, std::nullopt, true);
    ASSERT_TRUE(again.cold());
    EXPECT_EQ(again.cold()->promptID, "short-answer");
}

TEST_F(LocalBenchmarkEngineTest, PreviewLimitAndEmptyList) {
    models.installLooping("loop");
    auto engine = makeEngine();
    const auto result =
        LocalBenchmark({{"long", std::nullopt, "Go", {}}}, 120).run("loop", *engine, {}, false);
    ASSERT_EQ(result.samples.size(), 1u);
    EXPECT_EQ(result.samples[0].stopReason, core::StopReason::maxTokens);
    EXPECT_EQ(result.samples[0].outputPreview.size(), 240u);
    EXPECT_TRUE(result.samples[0].outputPreview.starts_with("Hello world"));
    EXPECT_TRUE(result.cold()); // loaded by the run, so its first generation is cold
    // A list made by the caller is not one of the named sets.
    EXPECT_FALSE(result.promptSet);

    // Unloading first means the next run has to load the model itself, which proves that loading
    // happens even without prompts.
    engine->unload("loop");
    const auto empty = LocalBenchmark(std::vector<Prompt>{}, 10).run("loop", *engine, {}, false);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.tokensGenerated, 0);
    // With no samples each statistic has to be absent; none may fail or report zero.
    EXPECT_FALSE(empty.cold() || empty.warmTimeToFirstToken() ||
                 empty.warmDecodeTokensPerSecond() || empty.warmPromptTokensPerSecond() ||
                 empty.peakMemoryBytes());
    EXPECT_TRUE(empty.loadTime);
    EXPECT_TRUE(engine->loadedInfo("loop")); // loaded, and left loaded
}

TEST_F(LocalBenchmarkEngineTest, FailuresPassThrough) {
    models.install("bench");
    auto engine = makeEngine();
    const LocalBenchmark benchmark(PromptSet::general);
    // The engine's own message must reach the caller unchanged.
    EXPECT_EQ(testing::zorvaMessage([&] { (void)benchmark.run("missing", *engine, {}, false); }),
              "\u201cmissing\u201d is not downloaded.");

    std::stop_source stop;
    // The stop is requested before the run begins, so the outcome doesn't depend on timing. The
    // empty history shows that no generation was completed.
    stop.request_stop();
    EXPECT_THROW((void)benchmark.run("bench", *engine, {}, false, stop.get_token()),
                 core::CancellationError);
    EXPECT_TRUE(engine->loadedInfo("bench")); // the load came before the first prompt
    EXPECT_TRUE(engine->monitor()->history().empty());
}

// Another client's generation of the same model, running when the benchmark asks and finishing
// first, does not become the benchmark's sample.
TEST_F(LocalBenchmarkEngineTest, AnotherGenerationFinishingFirst) {
    models.installLooping("loop");
    auto engine = makeEngine();
    auto other = engine->generate(testing::engineRequest("loop", "other", 60));
    // Waits until the other generation has produced text, so it is certain to be the instance's
    // first before the benchmark starts.
    testing::awaitText(other);

    std::optional<LocalBenchmarkResult> result;
    // The benchmark needs its own thread because this one has to read the other stream to its end.
    // The result is declared before the thread, so if an assertion returns early the thread is
    // joined before the result is destroyed.
    std::jthread run([&] {
        result =
            LocalBenchmark({{"short", std::nullopt, "Go", {}}}, 4).run("loop", *engine, {}, false);
    });
    const auto streamed = testing::drain(other);
    ASSERT_FALSE(streamed.error);
    // Joining before the result is read ensures that the thread has finished writing it.
    run.join();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->samples.size(), 1u);
    // The two limits differ, 60 and 4, so the token count tells whose record was picked up: 60
    // here would mean the other client's.
    EXPECT_EQ(result->samples[0].outputTokens, 4);
    EXPECT_FALSE(result->samples[0].cold); // the other one was the instance's first
    const auto history = engine->monitor()->history();
    ASSERT_EQ(history.size(), 2u);
    // The history runs from oldest to newest, so the generation that finished first stands at
    // index 0.
    EXPECT_EQ(history[0].completionTokens, 60);
}

} // namespace localBenchmarkTests
} // namespace
} // namespace zorva::local
