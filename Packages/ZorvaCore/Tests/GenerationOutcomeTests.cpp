/*
 * Checks how a stream of provider events is folded into one outcome, and how the results and
 * diagnostics are coded as JSON. Each event is applied with an explicit time, so durations
 * measured from the start are exact and no test has to wait. Events may arrive after a completion,
 * and closing an outcome fills in an ending only where none was recorded. The timing tests cover
 * the rate calculation with its refusals, and the coding tests fix required keys, omitted
 * optionals and rejected value types.
 */
#include "StreamEventPrinting.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Provider/GenerationTiming.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <unordered_set>

namespace zorva::core {
namespace {
namespace generationOutcomeTests {

using E = StreamEvent;

// A fixed start on a whole second, so it survives ISO-8601 coding without loss and prints in JSON
// without a fraction.
const Date t0 = dates::fromSecondsSinceReferenceDate(700'000'000);
Date at(double seconds) {
    return dates::adding(t0, seconds);
}

// A new outcome stamps itself with the current time; replacing that with the fixed start makes
// elapsed times predictable, so an event at 0.8 gives 0.8.
GenerationOutcome outcomeStartedAtT0() {
    GenerationOutcome outcome;
    outcome.timing.startedAt = t0;
    return outcome;
}

// A parse failure is recorded together with the text, and a default value is returned so that the
// caller can go on without dereferencing an empty result.
JSONValue parsedJSON(const char *text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JSONValue();
}

// The value must be a JSON object, since its member map is dereferenced unchecked. Collecting the
// names alone lets a test check which fields are written without fixing their values.
std::set<std::string> keys(const JSONValue &value) {
    std::set<std::string> out;
    for (const auto &[key, member] : *value.objectValue()) {
        out.insert(key);
    }
    return out;
}

TEST(GenerationOutcome, ANewOutcome) {
    // Clock readings before and after the construction bracket the default start time, which
    // cannot be compared for an exact value.
    const auto before = now();
    const GenerationOutcome outcome;
    EXPECT_GE(outcome.timing.startedAt, before);
    EXPECT_LE(outcome.timing.startedAt, now());
    EXPECT_EQ(outcome.start, MessageStart{});
    EXPECT_TRUE(outcome.text.empty());
    EXPECT_TRUE(outcome.toolCalls.empty());
    EXPECT_EQ(outcome.usage, std::nullopt);
    EXPECT_EQ(outcome.stopReason, StopReason::unknown);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.timing.timeToFirstToken, std::nullopt);
    EXPECT_EQ(outcome.timing.totalTime, std::nullopt);
}

TEST(GenerationOutcome, FoldsTextAndTimes) {
    auto outcome = outcomeStartedAtT0();
    const MessageStart start{.responseID = "r", .reportedModel = "m-2024"};
    // The start event at 0.1 does not count as the first token; the first text at 0.8 does, and
    // the later text at 1.0 leaves that time alone. The total of 1.5 comes from the completion
    // event.
    outcome.apply(E::messageStarted(start), at(0.1));
    outcome.apply(E::textDelta("Hel"), at(0.8));
    outcome.apply(E::textDelta("lo"), at(1.0));
    outcome.apply(E::messageCompleted(StopReason::endOfTurn), at(1.5));
    EXPECT_EQ(outcome.start, start);
    EXPECT_EQ(outcome.text, "Hello");
    EXPECT_DOUBLE_EQ(*outcome.timing.timeToFirstToken, 0.8);
    EXPECT_DOUBLE_EQ(*outcome.timing.totalTime, 1.5);
    EXPECT_EQ(outcome.stopReason, StopReason::endOfTurn);
    EXPECT_EQ(outcome.error, std::nullopt);
}

TEST(GenerationOutcome, ReasoningAndEmptyDeltasFixTheFirstToken) {
    auto outcome = outcomeStartedAtT0();
    // Reasoning counts as output for the first-token time, so the text at 2.0 no longer moves it
    // from 0.3.
    outcome.apply(E::reasoningSummaryDelta("Thinking"), at(0.3));
    outcome.apply(E::textDelta("Answer"), at(2.0));
    EXPECT_DOUBLE_EQ(*outcome.timing.timeToFirstToken, 0.3);
    EXPECT_EQ(outcome.reasoningSummary, "Thinking");
    EXPECT_EQ(outcome.text, "Answer");

    auto empty = outcomeStartedAtT0();
    // Even an empty delta fixes the time: the result is 0.4, not the 0.9 of the first visible
    // character.
    empty.apply(E::textDelta(""), at(0.4));
    empty.apply(E::textDelta("x"), at(0.9));
    EXPECT_DOUBLE_EQ(*empty.timing.timeToFirstToken, 0.4);
}

TEST(GenerationOutcome, MergesUsageReports) {
    auto outcome = outcomeStartedAtT0();
    outcome.apply(E::usage(TokenUsage(1200, 10, std::nullopt, std::nullopt, std::nullopt, 0.5)),
                  at(1));
    // A field missing from a later report keeps its earlier value, so the input count stays 1200
    // and the cost 0.5. A field that is present replaces the old one instead of adding to it:
    // output goes from 10 to 350 and then to 400.
    outcome.apply(E::usage(TokenUsage(std::nullopt, 350)), at(2));
    EXPECT_EQ(outcome.usage->inputTokens, 1200);
    EXPECT_EQ(outcome.usage->outputTokens, 350);
    EXPECT_EQ(outcome.usage->reportedCostUSD, 0.5);
    outcome.apply(E::usage(TokenUsage(std::nullopt, 400)), at(3));
    EXPECT_EQ(outcome.usage->outputTokens, 400);

    // The first report is taken as it is, without the constructor's clamps.
    TokenUsage raw;
    // Set on the member directly, because the constructor would clamp the negative count.
    raw.inputTokens = -1;
    auto first = outcomeStartedAtT0();
    first.apply(E::usage(raw), at(1));
    EXPECT_EQ(first.usage->inputTokens, -1);
}

TEST(GenerationOutcome, KeepsOnlyCompletedCalls) {
    auto outcome = outcomeStartedAtT0();
    // The started and delta events leave the list of calls empty, and tool events do not set the
    // first-token time either.
    outcome.apply(E::toolCallStarted("c1", "calc"), at(1));
    outcome.apply(E::toolCallDelta("c1", "{\"x\":1}"), at(1));
    EXPECT_TRUE(outcome.toolCalls.empty());
    const ToolCall call{.id = "c1", .name = "calc", .arguments = parsedJSON(R"({"x":1})")};
    outcome.apply(E::toolCallCompleted(call), at(2));
    // The same call completed twice is kept twice; repeated identifiers are not merged.
    outcome.apply(E::toolCallCompleted(call), at(3));
    EXPECT_EQ(outcome.toolCalls, (std::vector<ToolCall>{call, call}));
    EXPECT_EQ(outcome.timing.timeToFirstToken, std::nullopt);
}

TEST(GenerationOutcome, ErrorsAndTheirStopReasons) {
    struct Case {
        ZorvaError error;
        StopReason reason;
    };
    // Only the cancelled error maps to the cancelled stop reason; a timeout or network failure
    // gives the general error reason.
    const Case cases[] = {
        {ZorvaError::cancelled(), StopReason::cancelled},
        {ZorvaError::timeout(), StopReason::error},
        {ZorvaError::network("Offline."), StopReason::error},
    };
    for (const auto &c : cases) {
        auto outcome = outcomeStartedAtT0();
        // The outcome is completed first on purpose. The error that follows must replace the stop
        // reason and move the total time from 1 to 2.5.
        outcome.apply(E::messageCompleted(StopReason::endOfTurn), at(1));
        outcome.apply(E::error(c.error), at(2.5));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.stopReason, c.reason);
        EXPECT_DOUBLE_EQ(*outcome.timing.totalTime, 2.5);
    }
    // A later error replaces an earlier one.
    auto outcome = outcomeStartedAtT0();
    outcome.apply(E::error(ZorvaError::timeout()), at(1));
    outcome.apply(E::error(ZorvaError::cancelled()), at(2));
    EXPECT_EQ(outcome.error, ZorvaError::cancelled());
    EXPECT_EQ(outcome.stopReason, StopReason::cancelled);
}

TEST(GenerationOutcome, CloseIfUnterminated) {
    using W = GenerationOutcome::WasCancelled;
    auto broken = outcomeStartedAtT0();
    // With no ending and no cancellation, the stream broke off, which is recorded as a protocol
    // violation. The closing time becomes the total time.
    broken.closeIfUnterminated(W::no, at(3));
    EXPECT_EQ(broken.error,
              ZorvaError::protocolViolation("the stream ended without completing the message"));
    EXPECT_EQ(broken.stopReason, StopReason::error);
    EXPECT_DOUBLE_EQ(*broken.timing.totalTime, 3);

    auto stopped = outcomeStartedAtT0();
    stopped.apply(E::textDelta("par"), at(1));
    // Text received before the cancellation is kept, so a partial answer remains available.
    stopped.closeIfUnterminated(W::yes, at(2));
    EXPECT_EQ(stopped.error, ZorvaError::cancelled());
    EXPECT_EQ(stopped.stopReason, StopReason::cancelled);
    EXPECT_EQ(stopped.text, "par");

    // A completion that carried `unknown` still counts as unterminated.
    auto unknown = outcomeStartedAtT0();
    unknown.apply(E::messageCompleted(StopReason::unknown), at(1));
    // The check therefore rests on the stop reason and not on whether a completion event was seen.
    unknown.closeIfUnterminated(W::yes, at(2));
    EXPECT_EQ(unknown.stopReason, StopReason::cancelled);

    // Finished outcomes are left alone.
    auto finished = outcomeStartedAtT0();
    finished.apply(E::messageCompleted(StopReason::maxTokens), at(1));
    // The snapshot covers the total time as well: closing at 5 must not overwrite the 1 recorded
    // at completion.
    auto copy = finished;
    finished.closeIfUnterminated(W::no, at(5));
    EXPECT_EQ(finished, copy);
    auto failed = outcomeStartedAtT0();
    failed.apply(E::error(ZorvaError::timeout()), at(1));
    copy = failed;
    // Passing yes here shows that a late cancellation does not turn a recorded timeout into a
    // cancelled outcome.
    failed.closeIfUnterminated(W::yes, at(5));
    EXPECT_EQ(failed, copy);
}

TEST(GenerationOutcome, EqualityCoversEveryField) {
    const auto base = outcomeStartedAtT0();
    auto other = base;
    EXPECT_EQ(other, base);
    EXPECT_EQ(std::hash<GenerationOutcome>{}(other), std::hash<GenerationOutcome>{}(base));
    // Each change touches one field of a fresh copy, so an equality that skips that field fails at
    // its index. The usage entry sets an empty report, which must differ from having no report at
    // all. A new field in the outcome needs an entry here.
    const std::vector<std::function<void(GenerationOutcome &)>> changes = {
        [](auto &o) { o.start.servedBy = "x"; },
        [](auto &o) { o.text = "x"; },
        [](auto &o) { o.reasoningSummary = "x"; },
        [](auto &o) { o.toolCalls.push_back(ToolCall{.id = "c"}); },
        [](auto &o) { o.usage = TokenUsage(); },
        [](auto &o) { o.stopReason = StopReason::endOfTurn; },
        [](auto &o) { o.error = ZorvaError::timeout(); },
        [](auto &o) { o.timing.totalTime = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << i;
    }
    // Canonically equivalent spellings of the text, one with a combining accent and one
    // precomposed, compare equal and so must also share a hash.
    auto decomposed = base;
    decomposed.text = "cafe\u0301";
    auto composed = base;
    composed.text = "caf\u00E9";
    EXPECT_EQ(decomposed, composed);
    EXPECT_EQ(std::hash<GenerationOutcome>{}(decomposed), std::hash<GenerationOutcome>{}(composed));
}

TEST(GenerationTiming, TokensPerSecond) {
    struct Case {
        std::optional<std::int64_t> output;
        std::optional<std::int64_t> reasoning;
        std::optional<double> firstToken;
        std::optional<double> total;
        std::optional<double> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    // The rate is output minus reasoning tokens, divided by the time from first token to end: (100
    // - 40) / (4 - 1) = 20. There is no rate when a needed time or the output count is missing,
    // the window is under half a second, or fewer than two tokens remain. The shortest accepted
    // case is 2 / 0.5 = 4. A missing reasoning count is taken as zero. The rows with the extreme
    // integers would overflow in the subtraction, which is undefined for signed values, and must
    // give no rate.
    const Case cases[] = {
        {100, 40, 1.0, 4.0, 20.0},
        {100, std::nullopt, 1.0, 1.4, std::nullopt}, // a 0.4 s window
        {2, std::nullopt, 1.0, 1.5, 4.0},            // exactly half a second
        {1, std::nullopt, 1.0, 4.0, std::nullopt},
        {std::nullopt, std::nullopt, 1.0, 4.0, std::nullopt},
        {100, std::nullopt, std::nullopt, 4.0, std::nullopt},
        {100, std::nullopt, 1.0, std::nullopt, std::nullopt},
        {41, 40, 1.0, 4.0, std::nullopt}, // one counted token
        {100, std::nullopt, nan, 4.0, std::nullopt},
        {10, 1'000, 1.0, 4.0, std::nullopt},
        {smallest, 1, 1.0, 4.0, std::nullopt}, // the difference does not fit
        {largest, -1, 1.0, 4.0, std::nullopt},
    };
    for (const auto &c : cases) {
        const GenerationTiming timing{t0, c.firstToken, c.total};
        // Missing values print as -1 in the failure text, since the optionals cannot be
        // dereferenced when empty.
        EXPECT_EQ(timing.tokensPerSecond(c.output, c.reasoning), c.expected)
            << c.output.value_or(-1) << " " << c.total.value_or(-1);
    }
}

TEST(CodedForms, GenerationTimingAndConnectionStatus) {
    const CodingOptions options;
    const GenerationTiming timing{t0, 0.25, 3.5};
    // Keys are written in alphabetical order, and unset durations are left out, as the start-only
    // timing below shows. When read back, an explicit null means the same as a missing key.
    EXPECT_EQ(encode(timing).serialized(),
              R"({"startedAt":700000000,"timeToFirstToken":0.25,"totalTime":3.5})");
    EXPECT_EQ(decode<GenerationTiming>(encode(timing)), timing);
    EXPECT_EQ(encode(GenerationTiming{t0}).serialized(), R"({"startedAt":700000000})");
    EXPECT_EQ(decode<GenerationTiming>(parsedJSON(R"({"startedAt":700000000,"totalTime":null})")),
              GenerationTiming{t0});

    const ConnectionStatus status{.ok = true,
                                  .detail = "Key works: 12 models",
                                  .modelCount = 12,
                                  .remainingCreditUSD = 4.5,
                                  .checkedAt = t0};
    EXPECT_EQ(decode<ConnectionStatus>(encode(status)), status);
    // Compares names only; the round trip above already covers the values.
    EXPECT_EQ(keys(encode(status)), (std::set<std::string>{"ok", "detail", "modelCount",
                                                           "remainingCreditUSD", "checkedAt"}));
    const ConnectionStatus minimal{.ok = false, .detail = "Rejected", .checkedAt = t0};
    EXPECT_EQ(encode(minimal).serialized(),
              R"({"checkedAt":700000000,"detail":"Rejected","ok":false})");
    EXPECT_EQ(decode<ConnectionStatus>(encode(minimal)), minimal);

    // In turn: the required start is missing, the date is a string, and a duration is a string. An
    // optional field may be absent, but when present it must have the right type.
    for (const char *bad : {R"({"timeToFirstToken":1})", R"({"startedAt":"x"})",
                            R"({"startedAt":1,"totalTime":"2"})"}) {
        EXPECT_THROW((void)decode<GenerationTiming>(parsedJSON(bad)), DecodingError) << bad;
    }
    // The first three rows each drop one required key. The others show that 1 is not accepted as a
    // boolean and that a model count of 1.5 is not rounded.
    for (const char *bad : {R"({"detail":"d","checkedAt":1})", R"({"ok":true,"checkedAt":1})",
                            R"({"ok":true,"detail":"d"})", R"({"ok":1,"detail":"d","checkedAt":1})",
                            R"({"ok":true,"detail":"d","checkedAt":1,"modelCount":1.5})"}) {
        EXPECT_THROW((void)decode<ConnectionStatus>(parsedJSON(bad)), DecodingError) << bad;
    }
    // The two differ only in the remaining credit, which is unset in the second.
    EXPECT_NE(
        status,
        (ConnectionStatus{
            .ok = true, .detail = "Key works: 12 models", .modelCount = 12, .checkedAt = t0}));
}

TEST(CodedForms, RequestDiagnostic) {
    // Parsed from lower case, while the coded form below is upper case, so writing normalises the
    // identifier whatever the input looked like.
    const auto id = *UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const RequestDiagnostic minimal{
        .id = id, .provider = ProviderKind::anthropic, .modelID = "claude", .startedAt = t0};
    const auto coded = encode(minimal);
    // The retry count is written even when it is zero, whereas unset optionals are omitted.
    EXPECT_EQ(keys(coded),
              (std::set<std::string>{"id", "provider", "modelID", "startedAt", "retryCount"}));
    EXPECT_EQ(coded.serialized(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","modelID":"claude",)"
              R"("provider":"anthropic","retryCount":0,"startedAt":700000000})");
    EXPECT_EQ(decode<RequestDiagnostic>(coded), minimal);

    const RequestDiagnostic full{.id = id,
                                 .provider = ProviderKind::openRouter,
                                 .modelID = "x/y",
                                 .startedAt = t0,
                                 .httpStatus = 429,
                                 .requestID = "req_1",
                                 .timeToHeaders = 0.2,
                                 .timeToFirstToken = 0.7,
                                 .totalTime = 2.5,
                                 .retryCount = 1,
                                 .usage = TokenUsage(10, 20),
                                 .stopReason = StopReason::maxTokens,
                                 .errorTitle = "Rate limited"};
    // Every field is set in this value: the five required ones and eight optional ones make 13
    // keys. An optional field missing from the encoder would lower the count.
    EXPECT_EQ(keys(encode(full)).size(), 13U);
    EXPECT_EQ(decode<RequestDiagnostic>(encode(full)), full);
    const CodingOptions iso{.dates = DateEncoding::iso8601};
    // Equality can hold here because the start time has no fraction of a second; the durations are
    // plain numbers and are not touched by the date format.
    EXPECT_EQ(decode<RequestDiagnostic>(encode(full, iso), iso), full);
    EXPECT_EQ(encode(full, iso).objectValue()->at("startedAt"), JSONValue(dates::iso8601(t0)));

    // A lower-case identifier reads; every required key and value type is checked.
    EXPECT_EQ(decode<RequestDiagnostic>(parsedJSON(
                  R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","provider":"anthropic",)"
                  R"("modelID":"claude","startedAt":700000000,"retryCount":0,)"
                  R"("httpStatus":null})")),
              minimal);
    // The required members apart from the identifier, without braces, so that each bad row can put
    // its own identifier in front and one faulty member behind.
    const char *const valid =
        R"("provider":"anthropic","modelID":"m","startedAt":1,"retryCount":0)";
    // The rows are, in order: no identifier, a malformed one, a provider in the wrong letter case,
    // no retry count, a status given as a string, a stop reason that is not a known name, and a
    // usage report whose count is a string. The last one shows that errors inside a nested object
    // fail the whole decode.
    const std::string bad[] = {
        R"({"provider":"anthropic","modelID":"m","startedAt":1,"retryCount":0})",
        R"({"id":"not-a-uuid",)" + std::string(valid) + "}",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","provider":"Anthropic","modelID":"m",)"
        R"("startedAt":1,"retryCount":0})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","provider":"anthropic","modelID":"m",)"
        R"("startedAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)" + std::string(valid) +
            R"(,"httpStatus":"200"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)" + std::string(valid) +
            R"(,"stopReason":"length"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)" + std::string(valid) +
            R"(,"usage":{"inputTokens":"1"}})",
    };
    for (const auto &text : bad) {
        EXPECT_THROW((void)decode<RequestDiagnostic>(parsedJSON(text.c_str())), DecodingError)
            << text;
    }

    auto other = full;
    other.errorTitle.reset();
    EXPECT_NE(other, full);
    other = full;
    // A random identifier cannot realistically match the fixed one, so only this field differs.
    other.id = UUID::random();
    EXPECT_NE(other, full);
    // The repeated value collapses into one entry, leaving two, which requires hashing and
    // equality to agree.
    EXPECT_EQ(std::unordered_set<RequestDiagnostic>({full, full, minimal}).size(), 2U);
}

} // namespace generationOutcomeTests
} // namespace
} // namespace zorva::core
