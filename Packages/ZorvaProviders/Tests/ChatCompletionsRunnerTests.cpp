/*
 * Runs the chat-completions stream end to end against a local HTTP server with scripted replies.
 * The fixture starts the server, builds a real transport and turns the runner into an event
 * stream; a test registers its replies, drains the stream, then looks at the events, the requests
 * the server received and the diagnostics recorded. Replies and dialect hooks have to be in place
 * before the stream is made, because starting it copies the dialect. Together the tests cover
 * resends, error mapping, the ways a stream can end, and early closing.
 */
#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsRunner.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace chatCompletionsRunnerTests {

using core::GenerationRequest;
using core::JSONValue;
using core::StopReason;
using core::StreamEvent;
using core::ZorvaError;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;

// The 401 test writes this same text into its reply by hand, so changing one without the other
// would make the masking check meaningless.
const std::string runnerKey = "sk-runner-0123456789abcdef";

// The limit of 100 is what the tests look for later, first under max_tokens and, after a repair,
// under max_completion_tokens.
GenerationRequest request() {
    GenerationRequest r{
        core::ModelRef(core::ProviderKind::mistral, "m-large"), std::nullopt, {}, {}};
    r.messages = {core::PromptMessage::user("Weather in Oslo and Rome?")};
    r.parameters.maxOutputTokens = 100;
    return r;
}

// Holds the server, transport, sink and dialect for one test. Tests adjust the dialect and script
// the server first, then call run or runToEnd.
class ChatCompletionsRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { dialect.seedKey = "seed"; }

    // Starts the server and returns a live stream without draining it, so a caller can read single
    // events or drop it early. Reports go to the recording sink unless another one is passed in.
    core::AsyncStream<StreamEvent>
    run(std::shared_ptr<core::DiagnosticsSink> diagnostics = nullptr) {
        server.start();
        ProviderHTTP http{core::ProviderKind::mistral, transport, diagnostics ? diagnostics : sink};
        const auto url =
            core::URL::parse(server.url("/v1")).value().appendingPathComponent("chat/completions");
        // The callbacks can run after this function has returned, so url and http are captured by
        // value. The dialect is copied explicitly; a plain [=] would capture this and read the
        // member through the pointer.
        return makeEventStream(
            [] { return std::vector<std::string>{runnerKey}; },
            [=, dialect = dialect](const EventContinuation &out, std::stop_token stop) {
                // The request builder is called with a body each time, so a repaired body goes out
                // with the same address and headers as the first.
                runChatCompletionsStream(
                    http, request(), dialect, {runnerKey},
                    [&](const JSONValue &body) {
                        return ProviderHTTP::streamRequest(
                            url, body, {{"Authorization", "Bearer " + runnerKey}});
                    },
                    out, stop);
            });
    }

    testsupport::DrainedEvents runToEnd() {
        auto stream = run();
        return testsupport::drain(stream);
    }

    // Declared before the transport because members are destroyed in reverse order: the transport
    // member goes first, while the server still exists.
    WireServer server;
    std::shared_ptr<core::URLSessionTransport> transport =
        std::make_shared<core::URLSessionTransport>();
    std::shared_ptr<testsupport::RecordingSink> sink =
        std::make_shared<testsupport::RecordingSink>();
    ChatCompletionsDialect dialect;
};

// The plain successful path: one request, one report. It also checks the headers and the encoded
// body as the server saw them.
TEST_F(ChatCompletionsRunnerTest, StreamsARecordedAnswerAndSendsTheEncodedBody) {
    auto reply = WireReply::events(fixture("chat/tools-usage.sse"));
    reply.headers = {{"x-request-id", "req-42"}};
    server.on("POST", "/v1/chat/completions", {reply});
    const auto drained = runToEnd();
    ASSERT_FALSE(drained.error) << drained.error->message();
    EXPECT_EQ(drained.text(), "Checking both cities.");
    EXPECT_EQ(drained.completedCalls().size(), 2U);
    EXPECT_EQ(drained.stopReason(), StopReason::toolCalls);

    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + runnerKey);
    EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const auto body = JSONValue::parse(sent[0].body).value();
    EXPECT_EQ(*body["model"], JSONValue("m-large"));
    EXPECT_EQ(*body["stream"], JSONValue(true));
    EXPECT_EQ(*body["max_tokens"], JSONValue(100));

    const auto reports = sink->reports();
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].status, 200);
    EXPECT_EQ(reports[0].requestID, "req-42");
    EXPECT_EQ(reports[0].retryCount, 0);
}

// The first reply rejects max_tokens and names its replacement; the second streams normally. The
// caller must see no error, while the sink still gets a report for the failed attempt as well.
TEST_F(ChatCompletionsRunnerTest, ResendsARepairedBodyAndCountsTheResends) {
    server.on(
        "POST", "/v1/chat/completions",
        {WireReply::json(R"({"error":{"message":"Unsupported parameter: 'max_tokens'. Use )"
                         R"('max_completion_tokens' instead.","type":"invalid_request_error"}})",
                         400),
         WireReply::events(fixture("chat/thinking-chunks.sse"))});
    const auto drained = runToEnd();
    ASSERT_FALSE(drained.error);
    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 2U);
    const auto second = JSONValue::parse(sent[1].body).value();
    // The old key must be gone, not merely joined by the new one, and the value 100 must have
    // moved across.
    EXPECT_EQ(second["max_tokens"], nullptr);
    EXPECT_EQ(*second["max_completion_tokens"], JSONValue(100));
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].status, 400);
    EXPECT_EQ(reports[1].retryCount, 1);
}

// The hook claims a repair every time, so only the runner's own limit can end the loop. The error
// that reaches the caller is the one from the last reply, and no event precedes it.
TEST_F(ChatCompletionsRunnerTest, GivesUpAfterFourAttempts) {
    int attempts = 0;
    dialect.adjust = [&](const ProviderHTTP::Failure &, JSONValue &body) {
        // Changes the body on every attempt, so that no two bodies sent are the same.
        body.set("attempt", ++attempts);
        return true;
    };
    server.on("POST", "/v1/chat/completions",
              {WireReply::json(R"({"error":{"message":"first"}})", 400),
               WireReply::json(R"({"error":{"message":"second"}})", 400),
               WireReply::json(R"({"error":{"message":"third"}})", 400),
               WireReply::json(R"({"error":{"message":"fourth"}})", 400)});
    const auto drained = runToEnd();
    EXPECT_EQ(drained.error, ZorvaError::invalidRequest("fourth"));
    EXPECT_TRUE(drained.events.empty());
    EXPECT_EQ(server.received().size(), 4U);
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 4U);
    // The count starts at 0 for the first attempt, so four attempts report 0, 1, 2 and 3.
    for (std::int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[static_cast<std::size_t>(i)].retryCount, i);
    }
}

// A 401 is final: one report and no resend. The message must have the key replaced by the mask and
// also carry the text added by the dialect's normalize hook.
TEST_F(ChatCompletionsRunnerTest, MapsARejectionAtOnceWithoutTheKey) {
    dialect.normalize = [](const ProviderHTTP::Failure &failure) {
        auto changed = failure;
        changed.body.message = *changed.body.message + " (normalised)";
        return changed;
    };
    auto rejected = WireReply::json(
        R"({"error":{"message":"Invalid API key sk-runner-0123456789abcdef","type":"auth"}})", 401);
    server.on("POST", "/v1/chat/completions", {rejected});
    const auto drained = runToEnd();
    EXPECT_EQ(drained.error,
              ZorvaError::unauthorized("Invalid API key " + std::string(Secrets::mask) +
                                       " (normalised)"));
    EXPECT_EQ(sink->reports().size(), 1U);
}

// The page has no JSON error message to quote, so the text is built from the status, and none of
// the markup reaches the user.
TEST_F(ChatCompletionsRunnerTest, AnHTMLErrorPageMapsByItsStatus) {
    WireReply page = WireReply::json("<html><body><h1>400 Bad Request</h1></body></html>", 400);
    page.contentType = "text/html";
    server.on("POST", "/v1/chat/completions", {page});
    EXPECT_EQ(runToEnd().error,
              ZorvaError::invalidRequest("The provider rejected the request (HTTP 400)."));
}

// A server may answer with one JSON document instead of an event stream; it must yield the same
// kinds of events, including a completed call whose arguments are parsed into an object.
TEST_F(ChatCompletionsRunnerTest, AcceptsAPlainCompletion) {
    server.on("POST", "/v1/chat/completions",
              {WireReply::json(fixture("chat/plain-completion.json"))});
    const auto drained = runToEnd();
    ASSERT_FALSE(drained.error);
    EXPECT_EQ(drained.events.front(),
              StreamEvent::messageStarted({"chatcmpl-plain1", "llama-3.3-70b", std::nullopt}));
    EXPECT_EQ(drained.text(), "Here you go.");
    ASSERT_EQ(drained.completedCalls().size(), 1U);
    EXPECT_EQ(drained.completedCalls()[0].arguments, JSONValue::object({{"id", 7}}));
    EXPECT_EQ(drained.stopReason(), StopReason::toolCalls);
}

TEST_F(ChatCompletionsRunnerTest, EndsByTheEndOfStreamRules) {
    struct Case {
        std::string name;
        std::string body;
        std::string text;
        std::optional<ZorvaError> error;
        std::optional<StopReason> stop;
    };
    // A finish reason is enough without [DONE], and [DONE] is enough without a finish reason,
    // though the stop reason is then unknown. With neither, the stream is a network error. Text
    // received before an error is still delivered. The same "{oops" line fails when read but does
    // no harm after [DONE], and a last event lacking its blank line still counts.
    const std::vector<Case> cases{
        {"cut off", fixture("chat/truncated.sse"), "Half an ans",
         ZorvaError::network("The connection closed before the answer was complete."),
         std::nullopt},
        {"finish reason without [DONE]",
         "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n",
         "ok", std::nullopt, StopReason::endOfTurn},
        {"last event without its blank line",
         "event: message\nid: 1\nretry: 10\n: note\ndata: "
         "{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
         "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}",
         "a", std::nullopt, StopReason::maxTokens},
        {"lines after [DONE] are not read",
         "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DONE]\n\ndata: {oops\n\n",
         "x", std::nullopt, StopReason::unknown},
        {"not JSON", "data: {oops\n\n", "",
         ZorvaError::decoding("a stream chunk was not valid JSON"), std::nullopt},
        {"in-stream error", fixture("chat/in-stream-error.sse"), "Partial",
         ZorvaError::overloaded("Upstream overloaded, try later"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for every row keeps the replies and connections of one case away from the
        // next.
        WireServer local;
        local.on("POST", "/v1/chat/completions", {WireReply::events(c.body)});
        local.start();
        // Made after the server, so its pooled connection closes before the server stops.
        ProviderHTTP http{core::ProviderKind::mistral,
                          std::make_shared<core::URLSessionTransport>(), nullptr};
        const auto url = core::URL::parse(local.url("/v1/chat/completions")).value();
        // Capturing by reference works here because the stream is declared after http and url and
        // so is destroyed before them, and it is drained within the same pass.
        auto stream = makeEventStream({}, [&](const EventContinuation &out, std::stop_token stop) {
            runChatCompletionsStream(
                http, request(), dialect, {},
                [&](const JSONValue &body) { return ProviderHTTP::streamRequest(url, body); }, out,
                stop);
        });
        const auto drained = testsupport::drain(stream);
        EXPECT_EQ(drained.text(), c.text);
        EXPECT_EQ(drained.error, c.error);
        EXPECT_EQ(drained.stopReason(), c.stop);
    }
}

// The first gate holds the reply after its first piece, so events that arrive must have been
// passed on before the body ended. Leaving the inner block drops the stream with the reply
// unfinished, and the second gate then shows that the server noticed.
TEST_F(ChatCompletionsRunnerTest, DeliversTheFirstEventBeforeTheBodyEndsAndDroppingCloses) {
    auto &hold = server.newGate();
    auto &gone = server.newGate();
    auto reply = WireReply::events(
        "data: {\"id\":\"r\",\"choices\":[{\"delta\":{\"content\":\"first\"}}]}\n\n");
    reply.pieces.push_back("data: [DONE]\n\n");
    reply.holdAfterFirst = &hold;
    reply.clientGone = &gone;
    server.on("POST", "/v1/chat/completions", {reply});
    {
        auto stream = run();
        EXPECT_EQ(stream.next()->kind(), StreamEvent::Kind::messageStarted);
        EXPECT_EQ(stream.next(), StreamEvent::textDelta("first"));
    }
    // Opened only after the stream is gone; opening it earlier would let the reply finish and
    // prove nothing about early delivery.
    hold.open();
    EXPECT_TRUE(gone.wait());
}

// The diagnostics writer waits on a gate that opens only after the drain. If the stream waited for
// the writer, the drain could not finish and the test would hang.
TEST_F(ChatCompletionsRunnerTest, ABlockedDiagnosticsWriterDoesNotHoldTheStream) {
    auto &release = server.newGate();
    auto queued = std::make_shared<core::QueuedDiagnosticsSink>(
        [&](const core::RequestDiagnostic &) { release.wait(); });
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("chat/tools-usage.sse"))});
    {
        auto stream = run(queued);
        const auto drained = testsupport::drain(stream);
        EXPECT_FALSE(drained.error);
        EXPECT_EQ(drained.stopReason(), StopReason::toolCalls);
    }
    // Lets the waiting writer go on before the queued sink goes out of scope.
    release.open();
}

} // namespace chatCompletionsRunnerTests
} // namespace
} // namespace zorva::providers
