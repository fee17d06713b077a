/*
 * Drives the OpenAI adapter over a real HTTP transport against a local server that replays
 * scripted replies. A test builds a request, scripts the replies for /v1/responses, drains the
 * stream, then checks the events or the error that came out and often the request bodies the
 * server recorded. The usual path is run(); tests that need another request, an orchestrator or
 * event-by-event reading script the server themselves. Two gates from the base fixture let a test
 * hold a reply half sent and learn that the client hung up.
 */
#include "WireAdapterTest.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The runner as the OpenAI adapter drives it: retries, failures, end of stream, streaming.
namespace zorva::providers {
namespace {
namespace responsesStreamRunnerTests {

using core::GenerationRequest;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::StopReason;
using core::ZorvaError;
using core::testing::json;
using testsupport::drained;
using testsupport::fixture;
using testsupport::Gate;
using testsupport::WireReply;
using E = core::StreamEvent;

// The unauthorized test searches for the middle run 0123456789abcdef, so a change of this key must
// keep that run or change the search with it.
const std::string responsesKey = "sk-test-0123456789abcdefKEY";
const char *const endedEarly = "The connection closed before the answer was complete.";

class ResponsesStreamRunnerTest : public testsupport::WireAdapterTest {
protected:
    // Reads the address of the running server, so call it from a test body, after SetUp has
    // started the server. Callers mostly use the result as a temporary, which means the stream has
    // to live on without the provider that made it.
    OpenAIProvider provider(std::shared_ptr<core::DiagnosticsSink> sink = nullptr) {
        return OpenAIProvider(
            transport, [] { return responsesKey; }, std::move(sink),
            *core::URL::parse(server.url("/v1")));
    }

    // Sets the fields behind temperature, top_p, reasoning and instructions, the four names the
    // repair test rejects. A key missing from a later body therefore shows that it was removed,
    // not that it was never sent.
    static GenerationRequest request() {
        // Not catalogued: sampling is sent, the system text goes as "instructions".
        GenerationRequest request{.model = ModelRef(ProviderKind::openAI, "gpt-test"),
                                  .parameters = {}};
        request.system = "Rules";
        request.messages = {PromptMessage::user("Hi")};
        request.parameters.temperature = 0.2;
        request.parameters.topP = 0.9;
        request.parameters.reasoning = core::ReasoningEffort::high;
        return request;
    }

    // May be called repeatedly in one test, as the case loops do with one reply per call. The
    // server goes on counting requests across calls, but for a list of one the index is capped at
    // 0, so the new reply is served.
    testsupport::DrainedEvents run(std::vector<WireReply> replies,
                                   std::shared_ptr<core::DiagnosticsSink> sink = nullptr) {
        server.on("POST", "/v1/responses", std::move(replies));
        return drained(provider(std::move(sink)).stream(request()));
    }
};

// Names the parameter both in the message text and in the "param" field, under the code
// "unsupported_parameter".
WireReply rejection(const char *param, int status = 400) {
    return WireReply::json(
        std::string(R"({"error":{"message":"Unsupported parameter: ')") + param +
            R"(' is not supported with this model.","type":"invalid_request_error","param":")" +
            param + R"(","code":"unsupported_parameter"}})",
        status);
}

// Three rejections lead to three resends, each without the parameter just refused. The fourth ends
// the stream as invalidRequest, which makes four requests in all.
TEST_F(ResponsesStreamRunnerTest, RepairsUpToThreeTimesThenMapsTheFourthRejection) {
    auto sink = std::make_shared<testsupport::RecordingSink>();
    const auto result = run({rejection("temperature"), rejection("top_p"), rejection("reasoning"),
                             rejection("instructions")},
                            sink);
    EXPECT_TRUE(result.events.empty());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->errorCase(), ZorvaError::Case::invalidRequest);

    // Body n is the one sent after n rejections: sent[1] has lost temperature, sent[2] top_p,
    // sent[3] reasoning. The last still carries instructions, because its rejection came when the
    // repairs were used up.
    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_TRUE(json(sent[0].body.c_str())["temperature"]);
    EXPECT_FALSE(json(sent[1].body.c_str())["temperature"]);
    EXPECT_FALSE(json(sent[2].body.c_str())["top_p"]);
    EXPECT_FALSE(json(sent[3].body.c_str())["reasoning"]);
    EXPECT_TRUE(json(sent[3].body.c_str())["instructions"]);
    // Each attempt files its own report, failed ones included, with retryCount starting at 0 for
    // the first send.
    std::vector<std::int64_t> retries;
    for (const auto &report : sink->reports()) {
        retries.push_back(report.retryCount);
        EXPECT_EQ(report.status, 400);
    }
    EXPECT_EQ(retries, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// The first event must be messageStarted: the rejected attempt may leave no trace in the stream,
// even though two requests went out.
TEST_F(ResponsesStreamRunnerTest, RepairedRequestStreamsWithNothingBefore) {
    const auto result = run({WireReply::json(fixture("openai/error-unsupported.json"), 400),
                             WireReply::events(fixture("responses/incomplete.sse"))});
    ASSERT_FALSE(result.error) << result.error->message();
    // The last event has no closing empty line: the final flush still decodes it.
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::maxTokens));
    EXPECT_EQ(result.events.front().kind(), E::Kind::messageStarted);
    EXPECT_EQ(server.received().size(), 2U);
}

TEST_F(ResponsesStreamRunnerTest, Rejections) {
    struct Case {
        WireReply reply;
        ZorvaError expected;
    };
    // Here the wait comes from the Retry-After header, giving 7.0. The later quota case has no
    // such header and takes 37.0 from "37s" in the error details.
    WireReply limited =
        WireReply::json(R"({"error":{"message":"Slow down","code":"rate_limit_exceeded"}})", 429);
    limited.headers = {{"Retry-After", "7"}};
    // Bodies that hold no usable error are judged by status alone: an HTML page, an empty body,
    // and 2000 nested arrays, which must not bring down the parser.
    const std::vector<Case> cases{
        {WireReply::json(fixture("error-page.html"), 502), ZorvaError::server(502)},
        {WireReply::json("", 503), ZorvaError::overloaded()},
        {limited, ZorvaError::rateLimited(7.0, "Slow down")},
        {WireReply::json(
             R"({"error":{"code":429,"message":"Quota","status":"RESOURCE_EXHAUSTED","details":[{"retryDelay":"37s"}]}})",
             429),
         ZorvaError::rateLimited(37.0, "Quota")},
        {WireReply::json(std::string(2000, '[') + std::string(2000, ']'), 500),
         ZorvaError::server(500)},
    };
    for (const auto &c : cases) {
        const auto result = run({c.reply});
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, c.expected) << c.expected.message();
        EXPECT_TRUE(result.events.empty());
    }
}

// A 401 goes out once, as the single recorded request shows. The message is searched for the
// middle of the key, not the whole, so a key shortened at its ends would fail as well.
TEST_F(ResponsesStreamRunnerTest, UnauthorizedIsNotRepairedAndLosesTheKey) {
    const auto result = run({WireReply::json(fixture("openai/error-401.json"), 401)});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->errorCase(), ZorvaError::Case::unauthorized);
    EXPECT_EQ(result.error->message().find("0123456789abcdef"), std::string::npos)
        << result.error->message();
    EXPECT_EQ(server.received().size(), 1U);
}

// When the server refuses the encrypted reasoning from an earlier turn, the runner sends the
// history again without it. The input goes from four items (user text, reasoning, function call,
// tool output) to three; the system text is not among them, since it travels as instructions.
TEST_F(ResponsesStreamRunnerTest, StaleReasoningItemsAreDroppedAndResent) {
    auto r = request();
    core::ToolCall call{"call_1", "f", json("{}"), json(R"({"format":"openai.reasoning","payload":[
                            {"type":"reasoning","id":"rs_77b2","summary":[],"encrypted_content":"x"}]})")};
    r.messages = {PromptMessage::user("Hi"), PromptMessage::assistant("", {call}),
                  PromptMessage::tool("ok", "call_1", "f")};
    server.on("POST", "/v1/responses",
              {WireReply::json(fixture("openai/error-encrypted.json"), 400),
               WireReply::events(fixture("responses/xai-cost.sse"))});
    const auto result = drained(provider().stream(r));
    ASSERT_FALSE(result.error) << result.error->message();
    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(json(sent[0].body.c_str())["input"]->arrayValue()->size(), 4U);
    EXPECT_EQ(json(sent[1].body.c_str())["input"]->arrayValue()->size(), 3U);
}

// A body that ends without a completion is an error even under status 200, and events decoded
// before the break still reach the caller.
TEST_F(ResponsesStreamRunnerTest, EndOfStreamRules) {
    struct Case {
        std::string body;
        std::size_t events;
        ZorvaError expected;
    };
    // The whole fixture yields four events, the last two of them from response.completed, so the
    // cuts below leave two. It must keep that event name: otherwise find returns npos and substr
    // serves the full stream.
    const auto completed = fixture("responses/xai-cost.sse");
    const auto network = ZorvaError::network(endedEarly);
    const auto notJSON = ZorvaError::decoding("a stream event was not valid JSON");
    const std::vector<Case> cases{
        {"", 0, network},
        {": keep-alive\n\n", 0, network},
        // Cut off before the completion: what came stays delivered.
        {completed.substr(0, completed.find("event: response.completed")), 2, network},
        // Cut off inside the completion's data: the flushed event is no JSON.
        {completed.substr(0, completed.size() - 40), 2, notJSON},
        {"data: {not json\n\n", 0, notJSON},
    };
    for (const auto &c : cases) {
        const auto result = run({WireReply::events(c.body)});
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, c.expected) << c.body;
        EXPECT_EQ(result.events.size(), c.events) << c.body;
    }
}

// The server waits on hold after the first piece, so receiving messageStarted here proves that
// events are passed on before the body ends.
TEST_F(ResponsesStreamRunnerTest, FirstEventArrivesWhileTheBodyIsHeldAndDroppingClosesIt) {
    WireReply reply;
    reply.contentType = "text/event-stream";
    reply.pieces = {"event: response.created\ndata: {\"type\":\"response.created\",\"response\":"
                    "{\"id\":\"r1\"}}\n\n",
                    "data: [DONE]\n\n"};
    reply.holdAfterFirst = &hold;
    reply.clientGone = &gone;
    server.on("POST", "/v1/responses", {reply});
    {
        // The inner scope destroys the stream before hold opens. The server then probes the
        // connection until a write fails, and opens gone.
        auto stream = provider().stream(request());
        const auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, E::messageStarted({"r1", std::nullopt, std::nullopt}));
    }
    // Let the server probe the connection only after the stream is gone.
    hold.open();
    EXPECT_TRUE(gone.wait());
}

// hold opens only after run() has returned. A runner that read on to the end of the body would be
// waiting for a server that is itself waiting on this gate.
TEST_F(ResponsesStreamRunnerTest, StopsReadingAtTheCompletion) {
    // The server keeps the body open after the completion; the stream ends all the same.
    WireReply reply;
    reply.contentType = "text/event-stream";
    reply.pieces = {fixture("responses/xai-cost.sse"), "data: [DONE]\n\n"};
    reply.holdAfterFirst = &hold;
    const auto result = run({reply});
    hold.open();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::endOfTurn));
}

TEST_F(ResponsesStreamRunnerTest, BlockedDiagnosticsWriterDoesNotHoldTheStream) {
    // Declared before the sink, whose writer refers to it. The checks before open() are EXPECT,
    // not ASSERT, because a failed ASSERT would leave the test with the writer still blocked.
    Gate writerMayReturn;
    auto sink = std::make_shared<core::QueuedDiagnosticsSink>(
        [&](const core::RequestDiagnostic &) { (void)writerMayReturn.wait(); });
    const auto result = run({WireReply::events(fixture("responses/xai-cost.sse"))}, sink);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::endOfTurn));
    writerMayReturn.open();
}

// The factory passed to the orchestrator ignores the model and hands out one shared adapter.
// Failures could also arrive as events, so the loop checks that none has the error kind.
TEST_F(ResponsesStreamRunnerTest, StreamsThroughTheOrchestrator) {
    server.on("POST", "/v1/responses", {WireReply::events(fixture("responses/tool-call.sse"))});
    const auto adapter = std::make_shared<OpenAIProvider>(provider());
    const core::InferenceOrchestrator orchestrator(
        0, [adapter](const ModelRef &, std::stop_token) { return adapter; });
    auto r = request();
    r.tools = {core::ToolDefinition{"get_weather", "Weather", json(R"({"type":"object"})")}};
    const auto result = drained(orchestrator.stream(r));
    ASSERT_FALSE(result.error);
    ASSERT_FALSE(result.events.empty());
    for (const auto &event : result.events) {
        EXPECT_NE(event.kind(), E::Kind::error) << ::testing::PrintToString(event);
    }
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::toolCalls));
}

} // namespace responsesStreamRunnerTests
} // namespace
} // namespace zorva::providers
