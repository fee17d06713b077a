/*
 * Checks the stream event as a closed set of cases: which case an event holds, whether it ends a
 * stream, and how events compare and hash. A shared list holds one event of each case, and its
 * positions double as the expected case numbers. Equality and hashing are then tried across that
 * list and on pairs that differ in a single payload field.
 */
#include "ZorvaCore/Domain/StreamEvent.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::core {
namespace {
namespace streamEventTests {

// One event of each case, in case order.
std::vector<StreamEvent> oneOfEach() {
    // The order matters to the callers: positions are compared with kind() and the variant index,
    // and events 4, 6 and 8 are picked out by number.
    return {
        StreamEvent::messageStarted(MessageStart{"resp_1", "model-x", std::nullopt}),
        StreamEvent::textDelta("Hel"),
        StreamEvent::reasoningSummaryDelta("Thinking"),
        StreamEvent::toolCallStarted("call_1", "calculator"),
        StreamEvent::toolCallDelta("call_1", R"({"expr)"),
        StreamEvent::toolCallCompleted(
            ToolCall{"call_1", "calculator", JSONValue::object({{"expr", "1+1"}}), std::nullopt}),
        StreamEvent::usage(TokenUsage(10, 2)),
        StreamEvent::messageCompleted(StopReason::endOfTurn),
        StreamEvent::error(ZorvaError::timeout()),
    };
}

static_assert(std::is_constructible_v<StreamEvent, StreamEvent::Usage>);
// A bare string could mean answer text or a reasoning summary, so the caller has to name the case.
static_assert(!std::is_constructible_v<StreamEvent, std::string>);
static_assert(!std::is_constructible_v<StreamEvent, TokenUsage>);

TEST(StreamEvent, CasesAndTerminality) {
    const auto events = oneOfEach();
    ASSERT_EQ(events.size(), 9U);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Kind values and variant alternatives must keep the same order; reordering just one of
        // them breaks this pair of checks.
        EXPECT_EQ(static_cast<std::size_t>(events[i].kind()), i);
        EXPECT_EQ(events[i].value().index(), i);
        const bool terminal = events[i].kind() == StreamEvent::Kind::messageCompleted ||
                              events[i].kind() == StreamEvent::Kind::error;
        EXPECT_EQ(events[i].isTerminal(), terminal) << i;
    }
    // A usage report is not terminal even as the last event of a stream.
    EXPECT_FALSE(events[6].isTerminal());

    // as gives a pointer to the payload, or null when the event holds another case, as the
    // TextDelta request below shows.
    const auto *delta = events[4].as<StreamEvent::ToolCallDelta>();
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->id, "call_1");
    EXPECT_EQ(delta->argumentsFragment, R"({"expr)");
    EXPECT_EQ(events[4].as<StreamEvent::TextDelta>(), nullptr);
    EXPECT_EQ(events[8].as<StreamEvent::Error>()->error, ZorvaError::timeout());
    EXPECT_EQ(StreamEvent(StreamEvent::TextDelta{"x"}), StreamEvent::textDelta("x"));
}

TEST(StreamEvent, EqualityAndHashingMixInTheCase) {
    const auto events = oneOfEach();
    std::unordered_set<StreamEvent> set(events.begin(), events.end());
    // A full-sized set means that no two of the nine events are equal.
    EXPECT_EQ(set.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        for (std::size_t j = 0; j < events.size(); ++j) {
            EXPECT_EQ(events[i] == events[j], i == j) << i << " " << j;
        }
        const auto copy = events[i];
        EXPECT_EQ(copy, events[i]);
        EXPECT_EQ(std::hash<StreamEvent>{}(copy), std::hash<StreamEvent>{}(events[i]));
    }
    // The same text in two cases is two different events.
    EXPECT_NE(StreamEvent::textDelta("x"), StreamEvent::reasoningSummaryDelta("x"));
    // Unequal values may legally share a hash, so this asks more than the standard does: the case
    // itself must feed the hash, or the two events holding "x" would collide.
    EXPECT_NE(std::hash<StreamEvent>{}(StreamEvent::textDelta("x")),
              std::hash<StreamEvent>{}(StreamEvent::reasoningSummaryDelta("x")));

    // Payloads count, every field of them.
    const std::pair<StreamEvent, StreamEvent> differing[] = {
        {StreamEvent::textDelta("a"), StreamEvent::textDelta("b")},
        {StreamEvent::toolCallStarted("c", "n"), StreamEvent::toolCallStarted("c", "m")},
        {StreamEvent::toolCallDelta("c", "{"), StreamEvent::toolCallDelta("d", "{")},
        {StreamEvent::usage(TokenUsage(1)), StreamEvent::usage(TokenUsage(1, 0))},
        {StreamEvent::messageCompleted(StopReason::maxTokens),
         StreamEvent::messageCompleted(StopReason::toolCalls)},
        {StreamEvent::messageStarted(MessageStart{}),
         StreamEvent::messageStarted(MessageStart{std::nullopt, std::nullopt, "upstream"})},
        {StreamEvent::error(ZorvaError::server(500)), StreamEvent::error(ZorvaError::server(502))},
        {StreamEvent::toolCallCompleted(ToolCall{"c", "n", JSONValue::object({}), std::nullopt}),
         StreamEvent::toolCallCompleted(
             ToolCall{"c", "n", JSONValue::object({}), JSONValue::object({})})},
    };
    // Absent and empty payload fields count as different: TokenUsage(1) is not TokenUsage(1, 0),
    // and a tool call with no last field is not one holding an empty object there.
    for (const auto &[a, b] : differing) {
        EXPECT_NE(a, b) << static_cast<int>(a.kind());
        EXPECT_NE(std::hash<StreamEvent>{}(a), std::hash<StreamEvent>{}(b))
            << static_cast<int>(a.kind());
    }
}

} // namespace streamEventTests
} // namespace
} // namespace zorva::core
