/*
 * Checks the Anthropic stream decoder by feeding it literal event payloads and comparing the
 * stream events, errors and usage that come back. The long first test drives one decoder through a
 * whole answer, so its steps depend on each other and on their order. The later tests cover
 * malformed input, generated call identifiers, and the mappings for stop reasons, errors and token
 * counts.
 */
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicStreamDecoder.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace anthropicDecoderTests {

using core::JSONValue;
using core::SSEEvent;
using core::StopReason;
using core::StreamEvent;
using core::TokenUsage;
using core::ToolCall;
using core::ZorvaError;
using core::testing::json;

using Events = std::vector<StreamEvent>;

// Without `name` the event type can come only from the "type" in the payload.
Events feed(AnthropicStreamDecoder &decoder, const std::string &data,
            std::optional<std::string> name = std::nullopt) {
    return decoder.consume(SSEEvent{std::move(name), data});
}

ZorvaError errorOf(AnthropicStreamDecoder &decoder, const std::string &data) {
    try {
        (void)feed(decoder, data);
    } catch (const ZorvaError &error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << data;
    return ZorvaError::internalFailure("none");
}

// Builds the expected event; leaving out `state` asserts that the call carries no replay state.
StreamEvent completed(std::string id, std::string name, JSONValue arguments,
                      std::optional<JSONValue> state = std::nullopt) {
    return StreamEvent::toolCallCompleted(
        ToolCall{std::move(id), std::move(name), std::move(arguments), std::move(state)});
}

TEST(AnthropicStreamDecoder, DecodesAWholeAnswerWithThinkingReplay) {
    AnthropicStreamDecoder decoder("claude-opus-5", "tag");
    // The expected input count is the sum of the three fields, 10 + 90 + 0 = 100, with the 90
    // cached tokens also listed separately.
    EXPECT_EQ(
        feed(decoder, R"({"type":"message_start","message":{"id":"msg_1","model":"claude-opus-5",
        "usage":{"input_tokens":10,"cache_read_input_tokens":90,"cache_creation_input_tokens":0}}})"),
        (Events{StreamEvent::messageStarted({"msg_1", "claude-opus-5", std::nullopt}),
                StreamEvent::usage(TokenUsage(100, std::nullopt, 90, 0))}));
    EXPECT_EQ(feed(decoder, R"({"type":"ping"})", "ping"), Events{});
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"),
        Events{});
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me"}})"),
        Events{StreamEvent::reasoningSummaryDelta("Let me")});
    (void)feed(
        decoder,
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"AB"}})");
    (void)feed(
        decoder,
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"CD"}})");
    // The stop emits nothing, but the signature pieces "AB" and "CD" must have been joined by now:
    // the replay expected further down holds "ABCD".
    EXPECT_EQ(feed(decoder, R"({"type":"content_block_stop","index":0})"), Events{});
    (void)feed(
        decoder,
        R"({"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"xyz"}})");
    (void)feed(decoder, R"({"type":"content_block_stop","index":1})");
    // A second readable thinking block is set off by a blank line. Text already present in the
    // start event is emitted at once, without waiting for a delta.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":2,"content_block":{"type":"thinking","thinking":"again"}})"),
        (Events{StreamEvent::reasoningSummaryDelta("\n\n"),
                StreamEvent::reasoningSummaryDelta("again")}));
    (void)feed(decoder, R"({"type":"content_block_stop","index":2})"); // no signature: not kept
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":3,"content_block":{"type":"text","text":"Hi"}})"),
        Events{StreamEvent::textDelta("Hi")});
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_delta","index":3,"delta":{"type":"text_delta","text":" there"}})"),
        Events{StreamEvent::textDelta(" there")});
    (void)feed(decoder, R"({"type":"content_block_stop","index":3})");

    // The empty "input" object is a placeholder and must not produce an argument delta.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"toolu_A","name":"search","input":{}}})"),
        Events{StreamEvent::toolCallStarted("toolu_A", "search")});
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_delta","index":4,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})"),
        Events{StreamEvent::toolCallDelta("toolu_A", R"({"q":)")});
    (void)feed(
        decoder,
        R"({"type":"content_block_delta","index":4,"delta":{"type":"input_json_delta","partial_json":"\"x\"}"}})");
    // Signed and redacted thinking is replayed in stream order. The block "again" is missing here
    // because it had no signature.
    const JSONValue replay = json(R"({"format":"anthropic.thinking","payload":[
        {"type":"thinking","thinking":"Let me","signature":"ABCD"},
        {"type":"redacted_thinking","data":"xyz"}]})");
    // The call completes with its block: the fragments {"q": and "x"} join to {"q":"x"}, and the
    // thinking kept so far is attached as state.
    EXPECT_EQ(feed(decoder, R"({"type":"content_block_stop","index":4})"),
              Events{completed("toolu_A", "search", json(R"({"q":"x"})"), replay)});

    // Started with a complete input, then streamed again: the streamed one wins.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":6,"content_block":{"type":"tool_use","name":"b","input":{"old":1}}})"),
        (Events{StreamEvent::toolCallStarted("toolu_tag_6", "b"),
                StreamEvent::toolCallDelta("toolu_tag_6", R"({"old":1})")}));
    (void)feed(
        decoder,
        R"({"type":"content_block_delta","index":6,"delta":{"type":"input_json_delta","partial_json":"{\"new\":2}"}})");
    (void)feed(
        decoder,
        R"({"type":"content_block_start","index":5,"content_block":{"type":"tool_use","id":"t5","name":"a"}})");
    (void)feed(
        decoder,
        R"({"type":"content_block_delta","index":5,"delta":{"type":"input_json_delta","partial_json":"[1,2"}})");

    // This event brings only the output count; the expected usage still holds the input and cache
    // counts from the message start. The stop reason is held back until the message stops.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":7}})"),
        Events{StreamEvent::usage(TokenUsage(100, 7, 90, 0))});
    // The payload has no type, so the event name has to select the branch. Blocks 5 and 6 were
    // never stopped and are completed here by index, although 6 was opened first. The broken input
    // [1,2 is kept under "_raw", and neither call has state, since the first call already took the
    // thinking.
    EXPECT_EQ(feed(decoder, R"({})", "message_stop"),
              (Events{completed("t5", "a", json(R"({"_raw":"[1,2"})")),
                      completed("toolu_tag_6", "b", json(R"({"new":2})")),
                      StreamEvent::messageCompleted(StopReason::toolCalls)}));
    EXPECT_TRUE(decoder.finished());
}

// Bad events must be skipped without an exception and must leave the decoder able to go on; the
// steps share one decoder for that reason.
TEST(AnthropicStreamDecoder, IgnoresMalformedAndUnopenedBlocks) {
    AnthropicStreamDecoder decoder("m", "t");
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{"}})"),
        Events{});
    EXPECT_EQ(feed(decoder, R"({"type":"content_block_stop","index":9})"), Events{});
    // A block index that is not a number makes the whole event void, including its text.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_start","index":"x","content_block":{"type":"text","text":"a"}})"),
        Events{});
    EXPECT_EQ(feed(decoder, R"({"type":"content_block_start","index":0})"), Events{});
    // Text is passed on even though block 0 was never properly opened, unlike the tool input for
    // block 3 above.
    EXPECT_EQ(
        feed(
            decoder,
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t"}})"),
        Events{StreamEvent::textDelta("t")});
    EXPECT_EQ(feed(decoder, R"({"type":"brand_new_event"})"), Events{});
    EXPECT_EQ(feed(decoder, R"({"no":"type"})"), Events{});
    // An empty message still yields one event. The repeated message start below yields just its
    // usage, so the start is not announced twice.
    EXPECT_EQ(feed(decoder, R"({"type":"message_start","message":{}})").size(), 1u);
    EXPECT_EQ(feed(decoder, R"({"type":"message_start","message":{"usage":{"input_tokens":1}}})"),
              Events{StreamEvent::usage(TokenUsage(1))});
    // No stop reason was ever received, hence unknown instead of a normal end of turn.
    EXPECT_EQ(feed(decoder, R"({"type":"message_stop"})"),
              Events{StreamEvent::messageCompleted(StopReason::unknown)});

    EXPECT_EQ(errorOf(decoder, "event: message_stop"),
              ZorvaError::decoding("a stream event was not valid JSON"));
    // 300 nested arrays are well-formed JSON, so this pins down a limit on nesting depth that ends
    // in the same decoding error.
    EXPECT_EQ(errorOf(decoder, std::string(300, '[') + std::string(300, ']')),
              ZorvaError::decoding("a stream event was not valid JSON"));
}

// No tag is passed here, unlike in the tests above, where a fixed one makes identifiers such as
// "toolu_tag_6" predictable. Two decoders given the same event must then invent different
// identifiers, both ending in the block index 2.
TEST(AnthropicStreamDecoder, InventedIdentifiersDifferBetweenAnswers) {
    const std::string start =
        R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","name":"f"}})";
    AnthropicStreamDecoder first("m");
    AnthropicStreamDecoder second("m");
    const auto a = feed(first, start).at(0).as<StreamEvent::ToolCallStarted>()->id;
    const auto b = feed(second, start).at(0).as<StreamEvent::ToolCallStarted>()->id;
    EXPECT_TRUE(a.starts_with("toolu_") && a.ends_with("_2")) << a;
    EXPECT_NE(a, b);
}

TEST(AnthropicStreamDecoder, MapsStopReasonsAndErrors) {
    // The upper-case "END_TURN" shows that matching is case-sensitive and that unlisted words
    // become unknown.
    const std::vector<std::pair<const char *, StopReason>> stops{
        {"end_turn", StopReason::endOfTurn},
        {"pause_turn", StopReason::endOfTurn},
        {"max_tokens", StopReason::maxTokens},
        {"model_context_window_exceeded", StopReason::maxTokens},
        {"tool_use", StopReason::toolCalls},
        {"stop_sequence", StopReason::stopSequence},
        {"refusal", StopReason::contentFilter},
        {"END_TURN", StopReason::unknown}};
    for (const auto &[text, stop] : stops)
        EXPECT_EQ(AnthropicStreamDecoder::stopReason(text), stop) << text;

    // An unlisted type and an absent one both fall back to a server error with status 500.
    const std::vector<std::pair<std::optional<std::string>, ZorvaError>> errors{
        {"overloaded_error", ZorvaError::overloaded("busy")},
        {"rate_limit_error", ZorvaError::rateLimited(std::nullopt, "busy")},
        {"invalid_request_error", ZorvaError::invalidRequest("busy")},
        {"authentication_error", ZorvaError::unauthorized("busy")},
        {"billing_error", ZorvaError::quotaExceeded("busy")},
        {"permission_error", ZorvaError::forbidden("busy")},
        {"not_found_error", ZorvaError::invalidRequest("busy")},
        {"request_too_large", ZorvaError::contextTooLong("busy")},
        {"timeout_error", ZorvaError::timeout()},
        {"mystery_error", ZorvaError::server(500, "busy")},
        {std::nullopt, ZorvaError::server(500, "busy")}};
    for (const auto &[type, error] : errors)
        EXPECT_EQ(AnthropicStreamDecoder::streamError(type, "busy", "m"), error)
            << type.value_or("-");

    // Goes through the event path as well, to check that type and message are read from the nested
    // "error" object.
    AnthropicStreamDecoder decoder("m");
    EXPECT_EQ(
        errorOf(decoder,
                R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
        ZorvaError::overloaded("Overloaded"));
}

TEST(AnthropicStreamDecoder, ReadsUsage) {
    const JSONValue full = json(R"({"input_tokens":5,"cache_read_input_tokens":3,
        "cache_creation_input_tokens":2,"output_tokens":4,"output_tokens_details":{"thinking_tokens":1}})");
    // The input total is 5 + 3 + 2 = 10, followed by output 4, cache read 3, cache write 2 and
    // thinking 1.
    EXPECT_EQ(AnthropicStreamDecoder::usage(&full), TokenUsage(10, 4, 3, 2, 1));
    const JSONValue outputOnly = json(R"({"output_tokens":4,"cache_read_input_tokens":3})");
    // Without "input_tokens" no input total is made up from the cached count; only the output is
    // expected.
    EXPECT_EQ(AnthropicStreamDecoder::usage(&outputOnly), TokenUsage(std::nullopt, 4));
    const JSONValue text = json(R"("x")");
    // A value that is not an object gives no usage at all, rather than one with empty counts.
    EXPECT_EQ(AnthropicStreamDecoder::usage(&text), std::nullopt);
}

} // namespace anthropicDecoderTests
} // namespace
} // namespace zorva::providers
