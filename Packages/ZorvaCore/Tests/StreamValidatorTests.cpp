/*
 * Feeds sequences of stream events to a StreamValidator and checks which events come out and which
 * broken rule ends the stream. The table test gives each case a new validator, gathers what accept
 * returns and stops at the first ZorvaError. The second test keeps one validator from start to end
 * and reads its public flags and sets between calls, so its steps depend on their order. Small
 * helpers build events with a fixed tool name, so that cases differ mainly in identifier and stop
 * reason.
 */
#include "StreamEventPrinting.hpp"
#include "ZorvaCore/Provider/StreamValidator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace streamValidatorTests {

using E = StreamEvent;

// Equal to the start the validator puts in by itself when a message opens with some other event.
const E emptyStart = E::messageStarted(MessageStart{});
const E named = E::messageStarted(MessageStart{.responseID = "r1", .reportedModel = "m"});
E started(const char *id) {
    return E::toolCallStarted(id, "tool");
}
E delta(const char *id) {
    return E::toolCallDelta(id, "{");
}
E completed(const char *id) {
    return E::toolCallCompleted(ToolCall{.id = id, .name = "tool"});
}
E done(StopReason reason) {
    return E::messageCompleted(reason);
}
// Copies the accepted events into a vector, so that a test can compare them with a plain list in
// one step.
std::vector<E> events(const StreamValidator::Accepted &accepted) {
    std::vector<E> out;
    for (const auto &event : accepted) {
        out.push_back(event);
    }
    return out;
}

struct Case {
    const char *name;
    std::vector<E> input;
    // Everything accepted, flattened, up to the failure if any.
    std::vector<E> passed;
    // Empty when the whole input must pass; otherwise the exact text of the error that stops it.
    // The default lets passing cases leave it out.
    std::optional<std::string> failure{};
};

TEST(StreamValidator, OrderRules) {
    const E text = E::textDelta("hi");
    // One input event may give two outputs or none: text alone gives emptyStart and text, while a
    // start that follows another start gives nothing. A completed identifier stays taken, so
    // starting it again fails just like starting an open one.
    const std::vector<Case> cases = {
        {"the provider's start passes", {named, text}, {named, text}},
        {"an empty start before the first other event", {text}, {emptyStart, text}},
        {"a second start is dropped", {named, emptyStart, text, named}, {named, text}},
        {"reasoning, usage and text need no checks",
         {E::reasoningSummaryDelta("r"), E::usage(TokenUsage(1)), text},
         {emptyStart, E::reasoningSummaryDelta("r"), E::usage(TokenUsage(1)), text}},
        {"a tool call from start to completion",
         {started("a"), delta("a"), delta("a"), completed("a"), done(StopReason::toolCalls)},
         {emptyStart, started("a"), delta("a"), delta("a"), completed("a"),
          done(StopReason::toolCalls)}},
        {"a completion without a start is accepted",
         {completed("x"), done(StopReason::toolCalls)},
         {emptyStart, completed("x"), done(StopReason::toolCalls)}},
        {"a call started twice",
         {started("abc"), started("abc")},
         {emptyStart, started("abc")},
         "tool call abc started twice"},
        {"a call started again after completion",
         {started("a"), completed("a"), started("a")},
         {emptyStart, started("a"), completed("a")},
         "tool call a started twice"},
        {"arguments for a call never started",
         {delta("a")},
         {},
         "arguments for a tool call that was never started"},
        {"arguments after the completion",
         {started("a"), completed("a"), delta("a")},
         {emptyStart, started("a"), completed("a")},
         "arguments for a tool call that was never started"},
        {"a call completed twice",
         {completed("a"), completed("a")},
         {emptyStart, completed("a")},
         "tool call a completed twice"},
        {"a tool-calls stop with a call open",
         {started("a"), done(StopReason::toolCalls)},
         {emptyStart, started("a")},
         "the message ended with an unfinished tool call"},
        {"another stop ends the message with a call open",
         {started("a"), done(StopReason::maxTokens)},
         {emptyStart, started("a"), done(StopReason::maxTokens)}},
        {"an error event is accepted and ends the message",
         {E::error(ZorvaError::overloaded()), text},
         {emptyStart, E::error(ZorvaError::overloaded())},
         "event after the end of the message"},
        {"nothing after the completion, not even a start",
         {done(StopReason::endOfTurn), named},
         {emptyStart, done(StopReason::endOfTurn)},
         "event after the end of the message"},
        {"canonically equivalent identifiers are one call",
         {started("caf\u00E9"), delta("cafe\u0301"), completed("cafe\u0301"), started("caf\u00E9")},
         {emptyStart, started("caf\u00E9"), delta("cafe\u0301"), completed("cafe\u0301")},
         "tool call caf\u00E9 started twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamValidator validator;
        std::vector<E> passed;
        std::optional<std::string> failure;
        for (const auto &event : c.input) {
            try {
                // Events reach passed only when accept returns, so a throw also loses the start it
                // would have put in: a lone delta("a") leaves passed empty.
                for (auto &out : validator.accept(event)) {
                    passed.push_back(std::move(out));
                }
            } catch (const ZorvaError &error) {
                // An error of another kind ends the whole test here, so the cases after it do not
                // run.
                ASSERT_EQ(error.errorCase(), ZorvaError::Case::protocolViolation);
                failure = error.text();
                // The first failure ends the case, which makes passed the part of the input
                // accepted before it.
                break;
            }
        }
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(StreamValidator, FlagsAndSets) {
    StreamValidator validator;
    EXPECT_FALSE(validator.started);
    EXPECT_FALSE(validator.finished);

    // A failed check keeps what was set before it: the start is already counted.
    EXPECT_THROW((void)validator.accept(delta("a")), ZorvaError);
    EXPECT_TRUE(validator.started);
    EXPECT_FALSE(validator.finished);
    EXPECT_TRUE(validator.accept(named).empty()); // counts as a second start

    (void)validator.accept(started("a"));
    (void)validator.accept(started("b"));
    (void)validator.accept(completed("a"));
    // Completing a takes it out of openCalls and into completedCalls; b stays open, and the
    // refused stop below depends on that.
    EXPECT_EQ(validator.openCalls, std::unordered_set<std::string>{"b"});
    EXPECT_EQ(validator.completedCalls, std::unordered_set<std::string>{"a"});

    // With b open a tool-calls stop throws and must leave finished false. The same validator can
    // then still take an endOfTurn stop, which does not ask for finished calls.
    EXPECT_THROW((void)validator.accept(done(StopReason::toolCalls)), ZorvaError);
    EXPECT_FALSE(validator.finished);
    // Just one event comes back: the start was counted long before, so no empty one is put in
    // front.
    EXPECT_EQ(events(validator.accept(done(StopReason::endOfTurn))),
              std::vector<E>{done(StopReason::endOfTurn)});
    EXPECT_TRUE(validator.finished);
}

} // namespace streamValidatorTests
} // namespace
} // namespace zorva::core
