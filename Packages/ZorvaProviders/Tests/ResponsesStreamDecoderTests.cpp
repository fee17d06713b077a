/*
 * Feeds server-sent events to the Responses stream decoder and compares the stream events that
 * come out. Recorded bodies are split by framed() and handed on by decodeAll(), while the smaller
 * tests build single events with data(). The decoder remembers what it has seen, such as whether
 * the message start was reported, which calls are open and which reasoning waits for a call, so
 * the order of events matters and the tables that consume events make a new decoder for each case.
 * Failures reported inside the stream leave consume() as a thrown ZorvaError, not as an event.
 */
#include "WireServer.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamDecoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace responsesStreamDecoderTests {

using core::JSONValue;
using core::MessageStart;
using core::SSEEvent;
using core::StopReason;
using core::StreamEvent;
using core::TokenUsage;
using core::ToolCall;
using core::ZorvaError;
using core::testing::json;
using E = StreamEvent;

const char *const decoderReasoningFormat = "openai.reasoning";

// The ticks argument is the number of cost ticks in one US dollar; without it the decoder reports
// no cost.
ResponsesStreamDecoder decoder(std::optional<double> ticks = std::nullopt) {
    return ResponsesStreamDecoder("gpt-test", ticks, decoderReasoningFormat);
}

// The server-sent events of a body, framed as the runner frames them (a last event without its
// closing empty line included).
std::vector<SSEEvent> framed(const std::string &body) {
    std::vector<SSEEvent> out;
    core::SSEParser parser;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        // The last line may lack its newline. Then end is the body size, and start = end + 1 goes
        // past it and ends the loop.
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string_view line(body.data() + start, end - start);
        // Dropping one '\r' makes CRLF and LF bodies frame alike. A line left empty by this must
        // still reach the parser, since an empty line is what closes an event.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (auto event = parser.feed(line)) {
            out.push_back(std::move(*event));
        }
        start = end + 1;
    }
    if (auto event = parser.finish()) {
        out.push_back(std::move(*event));
    }
    return out;
}

// Takes the decoder by reference, so the caller can feed it more events or ask for finished()
// afterwards. If consume() throws, the events gathered so far are lost.
std::vector<E> decodeAll(ResponsesStreamDecoder &d, const std::vector<SSEEvent> &events) {
    std::vector<E> out;
    for (const auto &event : events) {
        auto produced = d.consume(event);
        out.insert(out.end(), produced.begin(), produced.end());
    }
    return out;
}

std::vector<E> decodeFixture(const char *name, std::optional<double> ticks = std::nullopt) {
    auto d = decoder(ticks);
    return decodeAll(d, framed(testsupport::fixture(name)));
}

// The name is the SSE event field. When it is left out, the type has to come from the JSON text.
SSEEvent data(const char *text, std::optional<std::string> name = std::nullopt) {
    return SSEEvent{std::move(name), text};
}

// Without arguments this is the bare start event, expected when a stream begins with something
// other than the event that carries the id and model.
E started(std::optional<std::string> id = {}, std::optional<std::string> model = {}) {
    return E::messageStarted(MessageStart{std::move(id), std::move(model), std::nullopt});
}

// The arguments of TokenUsage are input, output, cached, cache write and reasoning tokens, then
// the cost. Here 32 reasoning tokens are reported and no cache write count. Usage comes directly
// before the completion, which is last.
TEST(ResponsesStreamDecoderFixtures, TextWithReasoningSummary) {
    EXPECT_EQ(
        decodeFixture("responses/text-with-reasoning.sse"),
        (std::vector<E>{started("resp_68a1", "gpt-5-2025-08-07"),
                        E::reasoningSummaryDelta("**Greeting**"), E::reasoningSummaryDelta("\n\n"),
                        E::reasoningSummaryDelta("Say hello."), E::textDelta("Hello"),
                        E::textDelta(" there!"), E::usage(TokenUsage(21, 48, 4, std::nullopt, 32)),
                        E::messageCompleted(StopReason::endOfTurn)}));
}

TEST(ResponsesStreamDecoderFixtures, ToolCallsCarryTheReasoningSeenBeforeThem) {
    const auto reasoning = json(R"({"format":"openai.reasoning","payload":[
        {"type":"reasoning","id":"rs_77b2","summary":[],"encrypted_content":"gAAAAABo-enc-2"}]})");
    // Only the first call carries the reasoning: completing it uses up what was waiting, so the
    // second has no state. The unfinished call is closed before usage and the message completion,
    // so a consumer has seen each call complete by the time the message ends.
    EXPECT_EQ(
        decodeFixture("responses/tool-call.sse"),
        (std::vector<E>{started("resp_77b2", "o4-mini-2025-04-16"),
                        E::toolCallStarted("call_Wx1", "get_weather"),
                        E::toolCallDelta("call_Wx1", R"({"location":)"),
                        E::toolCallDelta("call_Wx1", R"("Paris"})"),
                        E::toolCallCompleted(ToolCall{"call_Wx1", "get_weather",
                                                      json(R"({"location":"Paris"})"), reasoning}),
                        E::toolCallStarted("call_Wx2", "get_time"),
                        E::toolCallDelta("call_Wx2", R"({"zone")"),
                        // Never finished by its done item: completed at the end, the text kept raw.
                        E::toolCallCompleted(
                            ToolCall{"call_Wx2", "get_time", json(R"({"_raw":"{\"zone\""})"), {}}),
                        E::usage(TokenUsage(80, 30, std::nullopt, std::nullopt, 12)),
                        E::messageCompleted(StopReason::toolCalls)}));
}

TEST(ResponsesStreamDecoderFixtures, IncompleteFailedAndErrorEvents) {
    EXPECT_EQ(
        decodeFixture("responses/incomplete.sse"),
        (std::vector<E>{started("resp_9c", "gpt-4.1"), E::textDelta("Once upon"),
                        E::usage(TokenUsage(5, 16)), E::messageCompleted(StopReason::maxTokens)}));

    auto d = decoder();
    const auto failed = framed(testsupport::fixture("responses/failed.sse"));
    ASSERT_EQ(failed.size(), 2U);
    EXPECT_EQ(d.consume(failed[0]), std::vector<E>{started("resp_f1", "gpt-4.1")});
    try {
        (void)d.consume(failed[1]);
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, core::ZorvaError::server(500, "The model failed to generate a response."));
    }

    // The decoder that has just thrown is used again here: a failure does not keep it from reading
    // a later event.
    const auto errorEvents = framed(testsupport::fixture("responses/error-event.sse"));
    ASSERT_EQ(errorEvents.size(), 1U);
    try {
        (void)d.consume(errorEvents[0]);
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), ZorvaError::Case::rateLimited);
        EXPECT_EQ(error.text(), "Rate limit reached for requests per minute.");
    }
}

TEST(ResponsesStreamDecoderFixtures, CostInTicks) {
    // At 10'000'000'000 ticks to the dollar, the expected 0.00015 stands for 1'500'000 ticks.
    const auto events = decodeFixture("responses/xai-cost.sse", 10'000'000'000.0);
    ASSERT_EQ(events.size(), 4U);
    const auto *usage = events[2].as<E::Usage>();
    // These two checks must be ASSERTs, because the lines after them dereference what they test.
    ASSERT_TRUE(usage);
    ASSERT_TRUE(usage->usage.reportedCostUSD);
    EXPECT_DOUBLE_EQ(*usage->usage.reportedCostUSD, 0.00015);
    // The same body without a tick rate still yields a usage event, but one without a cost.
    EXPECT_FALSE(decodeFixture("responses/xai-cost.sse")[2].as<E::Usage>()->usage.reportedCostUSD);
}

TEST(ResponsesStreamDecoder, IgnoredAndMalformedData) {
    auto d = decoder();
    // Each of these yields nothing, not even the message start: the end marker with or without
    // blanks around it, blank data, an unknown type, and a type that is missing or not a string.
    for (const char *text : {"[DONE]", "  [DONE]\t", "", " ", R"({"type":"response.unknown"})",
                             R"({"no":"type"})", R"({"type":7})"}) {
        EXPECT_TRUE(d.consume(data(text)).empty()) << text;
    }
    try {
        (void)d.consume(data("{not json"));
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::decoding("a stream event was not valid JSON"));
    }
    // Hostile nesting is refused by the depth-limited parser, as undecodable data.
    EXPECT_THROW((void)d.consume(data(std::string(5000, '[').c_str())), ZorvaError);
}

TEST(ResponsesStreamDecoder, EventNameDispatchAndStartOnce) {
    auto d = decoder();
    // The JSON has no type, so the event name decides. This is also the first event with content,
    // so the decoder puts a bare message start in front of the text.
    EXPECT_EQ(d.consume(data(R"({"delta":"Hi"})", "response.output_text.delta")),
              (std::vector<E>{started(), E::textDelta("Hi")}));
    // The start has already been reported, so this late one adds nothing and its id is not passed
    // on.
    EXPECT_TRUE(d.consume(data(R"({"type":"response.created","response":{"id":"r"}})")).empty());
    // A delta that is empty or not a string is skipped, not reported as empty text and not treated
    // as an error.
    EXPECT_TRUE(d.consume(data(R"({"type":"response.output_text.delta","delta":""})")).empty());
    EXPECT_TRUE(d.consume(data(R"({"type":"response.output_text.delta","delta":5})")).empty());
}

TEST(ResponsesStreamDecoder, RefusalsAndStopReasons) {
    struct Case {
        std::vector<const char *> events;
        StopReason reason;
    };
    // A refusal turns a normal end into contentFilter, but a tool call in the same message
    // outranks it, even one that was only added and never finished. An incomplete response without
    // a stated reason gives unknown, not maxTokens.
    const std::vector<Case> cases{
        {{R"({"type":"response.refusal.delta","delta":"No."})", R"({"type":"response.completed"})"},
         StopReason::contentFilter},
        {{R"({"type":"response.refusal.delta","delta":"No."})",
          R"({"type":"response.output_item.added","item":{"type":"function_call","id":"f","name":"n"}})",
          R"({"type":"response.completed"})"},
         StopReason::toolCalls},
        {{R"({"type":"response.incomplete","response":{}})"}, StopReason::unknown},
        {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})"},
         StopReason::contentFilter},
        {{R"({"type":"response.completed","response":{"usage":"none"}})"}, StopReason::endOfTurn},
    };
    for (const auto &c : cases) {
        auto d = decoder();
        std::vector<SSEEvent> events;
        for (const char *text : c.events) {
            events.push_back(data(text));
        }
        const auto out = decodeAll(d, events);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), E::messageCompleted(c.reason)) << c.events.back();
        EXPECT_TRUE(d.finished());
        // None of the cases has a usage object. The last one has a string in its place, which
        // counts as no usage and must not produce an event with zeros.
        EXPECT_EQ(std::count_if(out.begin(), out.end(),
                                [](const E &e) { return e.kind() == E::Kind::usage; }),
                  0);
    }
}

TEST(ResponsesStreamDecoder, DoneItemArguments) {
    // Each case starts with this call and one piece of its arguments. The item id "fc" links the
    // delta to the call, while the events that come out carry the call id "c".
    const char *added =
        R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc","call_id":"c","name":"f"}})";
    const char *delta =
        R"({"type":"response.function_call_arguments.delta","item_id":"fc","delta":"{\"a\":"})";
    struct Case {
        const char *done;
        std::vector<E> tail;
        JSONValue arguments;
    };
    // The completed arguments come from the done text, not from the joined deltas. In the first
    // case that text, {"a":, is still no valid JSON, so it is kept under "_raw".
    const std::vector<Case> cases{
        // Repeats the deltas: no tail.
        {R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc","call_id":"c","name":"f","arguments":"{\"a\":"}})",
         {},
         json(R"({"_raw":"{\"a\":"})")},
        // Extends them: the missing tail as one delta.
        {R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc","call_id":"c","name":"f","arguments":"{\"a\":1}"}})",
         {E::toolCallDelta("c", "1}")},
         json(R"({"a":1})")},
        // Differs entirely: no delta, the done text wins.
        {R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc","call_id":"c","name":"f","arguments":"{\"b\":2}"}})",
         {},
         json(R"({"b":2})")},
    };
    // The expected list is the start, the call, the streamed piece, the tail if there is one, and
    // then the completion.
    for (const auto &c : cases) {
        auto d = decoder();
        auto out = decodeAll(d, {data(added), data(delta), data(c.done)});
        std::vector<E> expected{started(), E::toolCallStarted("c", "f"),
                                E::toolCallDelta("c", "{\"a\":")};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expected.push_back(E::toolCallCompleted(ToolCall{"c", "f", c.arguments, {}}));
        EXPECT_EQ(out, expected) << c.done;
        // A completed call takes no more deltas and is not completed again.
        EXPECT_TRUE(d.consume(data(delta)).empty());
        EXPECT_TRUE(d.consume(data(c.done)).empty());
    }
}

TEST(ResponsesStreamDecoder, CallsOpenedOnlyByTheirDoneItemOrWithoutName) {
    auto d = decoder();
    // A done item without an earlier added item gives the call's start, its whole arguments as one
    // delta and its completion together. No message start is expected here; it comes with the
    // added item below.
    EXPECT_EQ(
        d.consume(data(
            R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"c9","name":"f","arguments":"{}"}})")),
        (std::vector<E>{E::toolCallStarted("c9", "f"), E::toolCallDelta("c9", "{}"),
                        E::toolCallCompleted(ToolCall{"c9", "f", json("{}"), {}})}));
    // A call added without a name yields only the message start. The arguments that follow for it
    // yield nothing, so no consumer sees a delta for a call that was never announced.
    EXPECT_EQ(
        d.consume(data(
            R"({"type":"response.output_item.added","item":{"type":"function_call","id":"x"}})")),
        std::vector<E>{started()});
    EXPECT_TRUE(
        d.consume(
             data(R"({"type":"response.function_call_arguments.delta","item_id":"x","delta":"1"})"))
            .empty());
}

TEST(ResponsesStreamDecoder, ReasoningGoesToTheFirstCallCompletedAfterIt) {
    // Three reasoning items arrive before two calls are opened, and only call A gets a done item.
    // A therefore completes first and takes all the waiting reasoning, while B is closed by the
    // end of the response.
    auto d = decoder();
    const auto events = decodeAll(
        d,
        {data(
             R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs_1","encrypted_content":"e1"}})"),
         data(
             R"({"type":"response.output_item.done","item":{"type":"reasoning","encrypted_content":"e2","summary":[{"type":"summary_text","text":"s"}]}})"),
         data(
             R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs_3","encrypted_content":""}})"),
         data(
             R"({"type":"response.output_item.added","item":{"type":"function_call","id":"a","call_id":"A","name":"f"}})"),
         data(
             R"({"type":"response.output_item.added","item":{"type":"function_call","id":"b","call_id":"B","name":"f"}})"),
         data(
             R"({"type":"response.output_item.done","item":{"type":"function_call","id":"a","call_id":"A","name":"f","arguments":"{}"}})"),
         data(R"({"type":"response.completed"})")});
    std::vector<ToolCall> calls;
    for (const auto &event : events) {
        if (const auto *completed = event.as<E::ToolCallCompleted>()) {
            calls.push_back(completed->call);
        }
    }
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].id, "A");
    // The third item, rs_3, is absent because its encrypted content is empty. A missing summary is
    // filled in as an empty array, but a missing id stays missing.
    EXPECT_EQ(calls[0].providerState, json(R"({"format":"openai.reasoning","payload":[
        {"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e1"},
        {"type":"reasoning","summary":[{"type":"summary_text","text":"s"}],"encrypted_content":"e2"}]})"));
    EXPECT_EQ(calls[1].id, "B");
    EXPECT_FALSE(calls[1].providerState);
}

TEST(ResponsesStreamDecoder, UsageFields) {
    const auto d = decoder(10'000'000'000.0);
    // A null pointer and a value that is no object both give no usage at all, not a usage of
    // zeros.
    EXPECT_FALSE(d.usage(nullptr));
    const auto list = json("[1]");
    EXPECT_FALSE(d.usage(&list));
    // Numbers are read leniently: the string "10" counts as 10 and 2.9 is cut to 2, but true is no
    // number and leaves the reasoning count unset. The cost is 20'000'000'000 ticks divided by
    // 10'000'000'000 per dollar, which is 2.0.
    const auto usage = json(R"({"input_tokens":"10","output_tokens":2.9,
        "input_tokens_details":{"cached_tokens":3,"cache_write_tokens":1},
        "output_tokens_details":{"reasoning_tokens":true},"cost_in_usd_ticks":"20000000000"})");
    EXPECT_EQ(d.usage(&usage), TokenUsage(10, 2, 3, 1, std::nullopt, 2.0));
}

TEST(ResponsesStreamDecoder, StreamErrorCodeTable) {
    struct Case {
        std::optional<std::string> code;
        ZorvaError::Case expected;
    };
    // The message is the same in each row, so the code alone picks the error. A missing code
    // counts as a server error.
    const std::vector<Case> cases{
        {"invalid_api_key", ZorvaError::Case::unauthorized},
        {"authentication_error", ZorvaError::Case::unauthorized},
        {"model_not_found", ZorvaError::Case::modelNotFound},
        {"insufficient_quota", ZorvaError::Case::quotaExceeded},
        {"slow_down", ZorvaError::Case::rateLimited},
        {"context_length_exceeded", ZorvaError::Case::contextTooLong},
        {"invalid_prompt", ZorvaError::Case::invalidRequest},
        {"server_overloaded", ZorvaError::Case::overloaded},
        {"server_error", ZorvaError::Case::server},
        {std::nullopt, ZorvaError::Case::server},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ResponsesStreamDecoder::streamError(c.code, "m", "gpt-test").errorCase(),
                  c.expected)
            << c.code.value_or("(none)");
    }
    // This error carries the model name handed in by the caller, so it needs no message from the
    // server.
    EXPECT_EQ(ResponsesStreamDecoder::streamError("model_not_found", std::nullopt, "gpt-test"),
              ZorvaError::modelNotFound("gpt-test"));
}

TEST(ResponsesStreamDecoder, ErrorEventShapes) {
    struct Case {
        const char *data;
        ZorvaError expected;
    };
    // The error member may be a plain string or an object. Without a code the object's type is
    // used, as the second row shows, and where neither says more the result is a server error with
    // status 500.
    const std::vector<Case> cases{
        {R"({"type":"error","error":"Something broke"})",
         ZorvaError::server(500, "Something broke")},
        {R"({"type":"error","error":{"type":"invalid_request_error","message":"Bad"}})",
         ZorvaError::invalidRequest("Bad")},
        {R"({"type":"error","error":{"code":"slow_down"}})", ZorvaError::rateLimited()},
        {R"({"type":"response.failed","response":{}})", ZorvaError::server(500)},
    };
    for (const auto &c : cases) {
        auto d = decoder();
        try {
            (void)d.consume(data(c.data));
            // ADD_FAILURE lets the loop go on to the next case, where FAIL would return from the
            // whole test.
            ADD_FAILURE() << "no error for " << c.data;
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error, c.expected) << c.data;
        }
    }
}

} // namespace responsesStreamDecoderTests
} // namespace
} // namespace zorva::providers
