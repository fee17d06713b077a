#include "AdapterTestSupport.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace anthropicAdapterTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::StopReason;
using core::StreamEvent;
using core::ToolCall;
using core::ZorvaError;
using core::testing::json;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;

constexpr const char *anthropicKey = "sk-ant-api03-test-key-0123456789abcdefghij";

struct AnthropicFixture : ::testing::Test {
    WireServer server;
    std::shared_ptr<testsupport::RecordingSink> sink =
        std::make_shared<testsupport::RecordingSink>();

    AnthropicProvider provider() {
        server.start();
        return AnthropicProvider(
            testsupport::realTransport(), [] { return std::optional<std::string>(anthropicKey); },
            sink, testsupport::serverURL(server, "/v1"));
    }
    static GenerationRequest request(std::vector<PromptMessage> messages = {
                                         PromptMessage::user("Weather in SF?")}) {
        GenerationRequest req{.model = ModelRef(ProviderKind::anthropic, "claude-opus-5"),
                              .parameters = {}};
        req.messages = std::move(messages);
        return req;
    }
};

TEST_F(AnthropicFixture, StreamsAnAnswerAndCarriesThinkingOnTheCall) {
    WireReply reply = WireReply::events(fixture("anthropic-stream.sse"));
    reply.headers = {{"request-id", "req_1"}};
    server.on("POST", "/v1/messages", {reply});
    const auto result = testsupport::drained(provider().stream(request()));
    ASSERT_FALSE(result.error) << result.error->what();
    const std::vector<StreamEvent> expected{
        StreamEvent::messageStarted({"msg_01XFDUDYJgAACzvnptvVoYEL", "claude-opus-5", {}}),
        StreamEvent::usage(core::TokenUsage(472, 2, 0, 0)),
        StreamEvent::reasoningSummaryDelta("The user wants the weather."),
        StreamEvent::textDelta("Okay, let me check."),
        StreamEvent::toolCallStarted("toolu_01T1x1fJ34qAmk2tNTrN7Up6", "get_weather"),
        StreamEvent::toolCallDelta("toolu_01T1x1fJ34qAmk2tNTrN7Up6", R"({"location": "San Fra)"),
        StreamEvent::toolCallDelta("toolu_01T1x1fJ34qAmk2tNTrN7Up6", R"(ncisco, CA"})"),
        StreamEvent::toolCallCompleted(
            ToolCall{"toolu_01T1x1fJ34qAmk2tNTrN7Up6", "get_weather",
                     json(R"({"location":"San Francisco, CA"})"),
                     json(R"({"format":"anthropic.thinking","payload":[{"type":"thinking",
                "thinking":"The user wants the weather.",
                "signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds"}]})")}),
        StreamEvent::usage(core::TokenUsage(472, 89, 0, 0)),
        StreamEvent::messageCompleted(StopReason::toolCalls)};
    EXPECT_EQ(result.events, expected);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("x-api-key"), anthropicKey);
    EXPECT_EQ(received[0].header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(received[0].header("accept"), "text/event-stream");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("anthropic-beta"), std::nullopt);
    EXPECT_EQ(json(received[0].body.c_str()), json(R"({"model":"claude-opus-5","stream":true,
        "max_tokens":16000,"thinking":{"type":"adaptive","display":"summarized"},
        "messages":[{"role":"user","content":[{"type":"text","text":"Weather in SF?"}]}]})"));
    ASSERT_EQ(sink->reports().size(), 1u);
    EXPECT_EQ(sink->reports()[0].requestID, "req_1");
}

TEST_F(AnthropicFixture, RewritesARejectedBodyAndDropsTheBetaHeader) {
    server.on("POST", "/v1/messages",
              {WireReply::json(R"({"type":"error","error":{"type":"invalid_request_error",
                  "message":"thinking.block_binding: unknown field"}})",
                               400),
               WireReply::json(fixture("anthropic-error-display.json"), 400),
               WireReply::events(fixture("anthropic-stream-no-blank.sse"))});
    const ToolCall call{
        "toolu_1", "f", json("{}"),
        json(
            R"({"format":"anthropic.thinking","payload":[{"type":"thinking","thinking":"t","signature":"s"}]})")};
    const auto result = testsupport::drained(
        provider().stream(request({PromptMessage::user("go"), PromptMessage::assistant("", {call}),
                                   PromptMessage::tool("done", "toolu_1", "f")})));
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.events.back(), StreamEvent::messageCompleted(StopReason::unknown));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].header("anthropic-beta"), "thinking-binding-controls-2026-08-01");
    EXPECT_EQ(received[1].header("anthropic-beta"), std::nullopt);
    EXPECT_NE(json(received[1].body.c_str())["thinking"], nullptr);
    EXPECT_EQ(json(received[2].body.c_str())["thinking"], nullptr);
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].retryCount, 1);
    EXPECT_EQ(reports[2].retryCount, 2);
}

TEST_F(AnthropicFixture, GivesUpAfterFourRequestsAndNeverRewritesOverload) {
    const auto rejection = [](const char *message) {
        return WireReply::json(
            std::string(R"({"type":"error","error":{"type":"invalid_request_error","message":")") +
                message + "\"}}",
            400);
    };
    server.on("POST", "/v1/messages",
              {rejection("output_config.effort: unsupported"),
               rejection("tools.0.eager_input_streaming: unknown"),
               rejection("thinking.display: unknown"), rejection("thinking.display: unknown")});
    auto adapter = provider();
    GenerationRequest req = request();
    req.parameters.reasoning = core::ReasoningEffort::high;
    req.tools = {core::ToolDefinition{"f", "F", json("{}")}};
    EXPECT_EQ(testsupport::drained(adapter.stream(req)).error,
              ZorvaError::invalidRequest("thinking.display: unknown"));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_NE(json(received[0].body.c_str())["output_config"], nullptr);
    EXPECT_EQ(json(received[1].body.c_str())["output_config"], nullptr);
    const JSONValue third = json(received[2].body.c_str());
    EXPECT_EQ((*(*third["tools"])[std::int64_t{0}])["eager_input_streaming"], nullptr);
    EXPECT_EQ(json(received[3].body.c_str())["thinking"], nullptr);
    EXPECT_EQ(sink->reports().back().retryCount, 3);

    WireServer overloaded;
    overloaded.on("POST", "/v1/messages",
                  {WireReply::json(fixture("anthropic-error-overloaded.json"), 529)});
    overloaded.start();
    AnthropicProvider busy(
        testsupport::realTransport(), [] { return std::optional<std::string>(anthropicKey); },
        nullptr, testsupport::serverURL(overloaded, "/v1"));
    EXPECT_EQ(testsupport::drained(busy.stream(request())).error,
              ZorvaError::overloaded("Overloaded"));
    EXPECT_EQ(overloaded.received().size(), 1u);
}

TEST_F(AnthropicFixture, EndsWithErrorsAfterDeliveredEvents) {
    server.on(
        "POST", "/v1/messages",
        {WireReply::events(fixture("anthropic-stream-error.sse")),
         WireReply::events(fixture("anthropic-stream-truncated.sse")),
         WireReply{200, "text/event-stream", {}, {"event: message_start\ndata: {not json\n\n"}}});
    auto adapter = provider();
    const auto failed = testsupport::drained(adapter.stream(request()));
    EXPECT_EQ(failed.events.size(), 3u);
    EXPECT_EQ(failed.error, ZorvaError::overloaded("Overloaded"));

    const auto truncated = testsupport::drained(adapter.stream(request()));
    EXPECT_EQ(truncated.events.size(), 4u);
    EXPECT_EQ(truncated.error,
              ZorvaError::network("The connection closed before the answer was complete."));

    EXPECT_EQ(testsupport::drained(adapter.stream(request())).error,
              ZorvaError::decoding("a stream event was not valid JSON"));
}

TEST_F(AnthropicFixture, ListsModelsOverPagesWithEncodedCursors) {
    server.on("GET", "/v1/models",
              {WireReply::json(fixture("anthropic-models-page1.json")),
               WireReply::json(fixture("anthropic-models-page2.json"))});
    auto adapter = provider();
    const auto models = adapter.listModels({});
    ASSERT_EQ(models.size(), 3u);
    // Catalogued: the catalogue's prices with the vendor's name and limits.
    EXPECT_EQ(models[0].displayName, "Claude Opus 5 (vendor name)");
    EXPECT_EQ(models[0].contextLength, 900000);
    EXPECT_EQ(models[0].maxOutputTokens, 100000);
    ASSERT_TRUE(models[0].pricing);
    EXPECT_EQ(models[0].pricing->inputPerMTok, 5.0);
    EXPECT_TRUE(models[0].createdAt);
    // Not catalogued: the vendor's capabilities; fractional seconds read as no date.
    EXPECT_EQ(models[1].capabilities,
              (std::set<core::Capability>{core::Capability::text, core::Capability::vision,
                                          core::Capability::reasoning,
                                          core::Capability::structuredOutput}));
    EXPECT_EQ(models[1].createdAt, std::nullopt);
    EXPECT_EQ(models[1].pricing, std::nullopt);
    EXPECT_EQ(models[2].displayName, "claude-mystery-1");
    EXPECT_EQ(models[2].capabilities, std::set<core::Capability>{core::Capability::text});

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].query, "limit=1000");
    EXPECT_EQ(received[1].query, "limit=1000&after_id=claude-haiku%209%26x%3D1");
    EXPECT_EQ(received[1].header("anthropic-version"), "2026-10-21");
    EXPECT_TRUE(sink->reports().empty());
}

TEST_F(AnthropicFixture, StopsRepeatingAndEndlessPaging) {
    server.on("GET", "/v1/models",
              {WireReply::json(R"({"data":[{"id":"a"}],"has_more":true,"last_id":"x"})"),
               WireReply::json(R"({"data":[{"id":"b"}],"has_more":true,"last_id":"x"})")});
    auto adapter = provider();
    EXPECT_EQ(adapter.verify({}).detail, "Key accepted. 2 models available.");

    WireServer endless;
    std::vector<WireReply> pages;
    for (int page = 0; page < 25; ++page)
        pages.push_back(WireReply::json(R"({"data":[{"id":"m)" + std::to_string(page) +
                                        R"("}],"has_more":true,"last_id":"m)" +
                                        std::to_string(page) + "\"}"));
    endless.on("GET", "/v1/models", std::move(pages));
    endless.start();
    AnthropicProvider many(
        testsupport::realTransport(), [] { return std::optional<std::string>(anthropicKey); },
        nullptr, testsupport::serverURL(endless, "/v1"));
    EXPECT_EQ(many.listModels({}).size(), 20u);
    EXPECT_EQ(endless.received().size(), 20u);
}

TEST_F(AnthropicFixture, RejectsBadModelLists) {
    server.on(
        "GET", "/v1/models",
        {WireReply::json("not json"), WireReply::json(R"({"data":"x"})"),
         WireReply::json(
             R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
             401)});
    auto adapter = provider();
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::decoding("the provider did not answer with JSON"));
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::decoding("the model list has no data array"));
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::unauthorized("invalid x-api-key"));
}

} // namespace anthropicAdapterTests
} // namespace
} // namespace zorva::providers
