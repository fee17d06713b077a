#include "AdapterTestSupport.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace geminiAdapterTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::StopReason;
using core::StreamEvent;
using core::ZorvaError;
using core::testing::json;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;

constexpr const char *geminiKey = "AIzaSyA-test-key-0123456789abcdefghijkl";
constexpr const char *streamPath = "/v1beta/models/gemini-3-pro:streamGenerateContent";

struct GeminiFixture : ::testing::Test {
    WireServer server;
    std::shared_ptr<testsupport::RecordingSink> sink =
        std::make_shared<testsupport::RecordingSink>();

    GeminiProvider provider(KeyFunction apiKey = [] {
        return std::optional<std::string>(geminiKey);
    }) {
        server.start();
        return GeminiProvider(testsupport::realTransport(), std::move(apiKey), sink,
                              testsupport::serverURL(server, "/v1beta"));
    }
    static GenerationRequest request(std::string model = "gemini-3-pro") {
        GenerationRequest req{.model = ModelRef(ProviderKind::google, std::move(model)),
                              .parameters = {}};
        req.messages = {PromptMessage::user("Weather in Oslo?")};
        req.parameters.reasoning = core::ReasoningEffort::off;
        return req;
    }
};

TEST_F(GeminiFixture, StreamsAnAnswerWithAFunctionCall) {
    WireReply reply = WireReply::events(fixture("gemini-stream.sse"));
    reply.headers = {{"x-request-id", "g-1"}};
    server.on("POST", streamPath, {reply});
    const auto result = testsupport::drained(provider().stream(request()));
    ASSERT_FALSE(result.error) << result.error->what();
    ASSERT_EQ(result.events.size(), 8u);
    EXPECT_EQ(result.events[0],
              StreamEvent::messageStarted({"aBcDeFgH", "gemini-3-pro-preview", {}}));
    EXPECT_EQ(result.events[1], StreamEvent::reasoningSummaryDelta("Checking the weather"));
    EXPECT_EQ(result.events[2], StreamEvent::textDelta("Let me look that up."));
    const auto *call = result.events[5].as<StreamEvent::ToolCallCompleted>();
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->call.id.starts_with("gemini-call-aBcDeFgH-"));
    EXPECT_EQ(call->call.arguments, json(R"({"city":"Oslo"})"));
    EXPECT_EQ(ThoughtSignatureStore::shared().signature(call->call.id),
              "CiQBcsjafE2ZcXh0c2lnbmF0dXJl");
    EXPECT_EQ(result.events[6], StreamEvent::usage(core::TokenUsage(12, 34, 4, std::nullopt, 20)));
    EXPECT_EQ(result.events[7], StreamEvent::messageCompleted(StopReason::toolCalls));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].query, "alt=sse");
    EXPECT_EQ(received[0].header("x-goog-api-key"), geminiKey);
    EXPECT_EQ(received[0].header("accept"), "text/event-stream");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(json(received[0].body.c_str()), json(R"({
        "contents":[{"role":"user","parts":[{"text":"Weather in Oslo?"}]}],
        "generationConfig":{"thinkingConfig":{"thinkingLevel":"minimal"}}})"));
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 200);
    EXPECT_EQ(reports[0].requestID, "g-1");
    EXPECT_EQ(reports[0].retryCount, 0);
}

TEST_F(GeminiFixture, AdjustsAndResendsARejectedThinkingLevel) {
    server.on("POST", streamPath,
              {WireReply::json(fixture("gemini-error-thinking.json"), 400),
               WireReply::events(fixture("gemini-stream-no-blank.sse"))});
    const auto result = testsupport::drained(provider().stream(request()));
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.events.back(), StreamEvent::messageCompleted(StopReason::endOfTurn));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ((*json(received[1].body.c_str())["generationConfig"]),
              json(R"({"thinkingConfig":{"thinkingLevel":"low"}})"));
    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, 400);
    EXPECT_EQ(reports[0].retryCount, 0);
    EXPECT_EQ(reports[1].retryCount, 1);
}

TEST_F(GeminiFixture, SendsAtMostFourRequests) {
    // Each rejection names "seed" as invalid, and each adjust removes something.
    server.on("POST", streamPath,
              {WireReply::json(R"({"error":{"code":400,"message":"thinking invalid"}})", 400),
               WireReply::json(R"({"error":{"code":400,"message":"seed invalid"}})", 400),
               WireReply::json(
                   R"({"error":{"code":400,"message":"topP invalid, unknown name top_p"}})", 400),
               WireReply::json(R"({"error":{"code":400,"message":"temperature invalid"}})", 400)});
    GenerationRequest req = request();
    req.parameters.seed = 1;
    req.parameters.topP = 0.5;
    req.parameters.temperature = 0.2;
    const auto result = testsupport::drained(provider().stream(req));
    EXPECT_EQ(result.error, ZorvaError::invalidRequest("temperature invalid"));
    EXPECT_EQ(server.received().size(), 4u);
    EXPECT_EQ(sink->reports().back().retryCount, 3);
}

struct RejectionCase {
    const char *name;
    WireReply reply;
    ZorvaError expected;
};

class GeminiRejection : public GeminiFixture,
                        public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(GeminiRejection, MapsTheFailureWithoutTheKey) {
    server.on("POST", streamPath, {GetParam().reply});
    const auto result = testsupport::drained(provider().stream(request()));
    EXPECT_EQ(result.error, GetParam().expected);
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(server.received().size(), 1u);
}

WireReply withHeader(WireReply reply, std::string name, std::string value) {
    reply.headers.emplace_back(std::move(name), std::move(value));
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeminiRejection,
    ::testing::Values(
        RejectionCase{"invalidKey", WireReply::json(fixture("gemini-error-key.json"), 400),
                      ZorvaError::unauthorized("API key not valid. Please pass a valid API key.")},
        RejectionCase{"billingWithRetryAfter",
                      withHeader(WireReply::json(fixture("gemini-error-quota.json"), 429),
                                 "Retry-After", "5"),
                      ZorvaError::rateLimited(5.0, std::nullopt)},
        RejectionCase{"billingWithBodyDelay",
                      WireReply::json(fixture("gemini-error-quota.json"), 429),
                      ZorvaError::rateLimited(37.0, std::nullopt)},
        RejectionCase{
            "htmlBody",
            [] {
                WireReply reply{502, "text/html", {}, {"<html><body>Bad gateway</body></html>"}};
                return reply;
            }(),
            ZorvaError::server(502, std::nullopt)},
        RejectionCase{"emptyBody", WireReply{500, "application/json", {}, {}},
                      ZorvaError::server(500, std::nullopt)},
        RejectionCase{"keyQuoted",
                      WireReply::json(std::string(R"({"error":{"code":403,"message":"key )") +
                                          geminiKey + R"( is blocked"}})",
                                      403),
                      ZorvaError::forbidden("key \u2022\u2022\u2022 is blocked")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(GeminiFixture, EndsWithErrorsAfterDeliveredEvents) {
    server.on("POST", streamPath, {WireReply::events(fixture("gemini-stream-truncated.sse"))});
    server.on("POST", "/v1beta/models/gemini-3-flash:streamGenerateContent",
              {WireReply::events(fixture("gemini-stream-error.sse"))});
    auto adapter = provider();
    const auto truncated = testsupport::drained(adapter.stream(request()));
    ASSERT_EQ(truncated.events.size(), 2u);
    EXPECT_EQ(truncated.events[1], StreamEvent::textDelta("Half an ans"));
    EXPECT_EQ(truncated.error,
              ZorvaError::network("The connection closed before the answer was complete."));

    const auto failed = testsupport::drained(adapter.stream(request("gemini-3-flash")));
    ASSERT_EQ(failed.events.size(), 2u);
    EXPECT_EQ(failed.error,
              ZorvaError::overloaded("The model is overloaded. Please try again later."));
}

TEST_F(GeminiFixture, RefusesBadModelIdentifiersAndMissingKeys) {
    auto adapter = provider();
    for (const char *model : {"gemini 3", "../secrets", "gemini-3/pro", "", "gemini?x=1"})
        EXPECT_EQ(testsupport::drained(adapter.stream(request(model))).error,
                  ZorvaError::modelNotFound(model))
            << model;
    EXPECT_TRUE(server.received().empty());

    auto keyless = GeminiProvider(
        testsupport::realTransport(), [] { return std::optional<std::string>("  "); }, nullptr,
        testsupport::serverURL(server, "/v1beta"));
    EXPECT_EQ(testsupport::drained(keyless.stream(request())).error,
              ZorvaError::missingCredential(ProviderKind::google));
    EXPECT_THROW((void)keyless.listModels({}), ZorvaError);
}

TEST_F(GeminiFixture, ListsTextModelsOverPages) {
    server.on("GET", "/v1beta/models",
              {WireReply::json(fixture("gemini-models-page1.json")),
               WireReply::json(fixture("gemini-models-page2.json"))});
    auto adapter = provider();
    const auto models = adapter.listModels({});
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].ref, ModelRef(ProviderKind::google, "gemini-2.5-flash"));
    EXPECT_EQ(models[0].displayName, "Gemini 2.5 Flash");
    EXPECT_EQ(models[0].contextLength, 1048576);
    EXPECT_EQ(models[0].maxOutputTokens, 65536);
    EXPECT_TRUE(models[0].capabilities.contains(core::Capability::reasoning));
    EXPECT_EQ(models[0].supportedParameters, std::nullopt);
    EXPECT_EQ(models[0].vendor, "google");
    EXPECT_EQ(models[1].ref.modelID, "gemma-3-27b-it");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].query, "pageSize=1000");
    EXPECT_EQ(received[1].query,
              "pageSize=1000&pageToken=Chhtb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA%3D%3D");
    EXPECT_EQ(received[1].header("x-goog-api-key"), geminiKey);
    EXPECT_TRUE(sink->reports().empty());
}

TEST_F(GeminiFixture, StopsEndlessAndRepeatingPaging) {
    std::vector<WireReply> pages;
    for (int page = 0; page < 25; ++page)
        pages.push_back(WireReply::json(
            R"({"models":[{"name":"models/gemini-x)" + std::to_string(page) +
            R"(","supportedGenerationMethods":["generateContent"]}],"nextPageToken":"t)" +
            std::to_string(page) + "\"}"));
    server.on("GET", "/v1beta/models", std::move(pages));
    auto adapter = provider();
    EXPECT_EQ(adapter.verify({}).detail, "Key accepted. 20 text models available.");
    EXPECT_EQ(server.received().size(), 20u);

    WireServer repeating;
    repeating.on("GET", "/v1beta/models",
                 {WireReply::json(R"({"models":[],"nextPageToken":"same"})")});
    repeating.start();
    GeminiProvider again(
        testsupport::realTransport(), [] { return std::optional<std::string>(geminiKey); }, nullptr,
        testsupport::serverURL(repeating, "/v1beta"));
    EXPECT_TRUE(again.listModels({}).empty());
    EXPECT_EQ(repeating.received().size(), 2u);
}

TEST_F(GeminiFixture, RejectsModelListsThatAreNotLists) {
    server.on("GET", "/v1beta/models",
              {WireReply::json("<html>"), WireReply::json(R"({"models":{}})"),
               WireReply::json(fixture("gemini-error-key.json"), 400)});
    auto adapter = provider();
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::decoding("the provider did not answer with JSON"));
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::decoding("the model list has no models array"));
    EXPECT_EQ(testsupport::failureOf([&] { return adapter.listModels({}); }),
              ZorvaError::unauthorized("API key not valid. Please pass a valid API key."));
}

} // namespace geminiAdapterTests
} // namespace
} // namespace zorva::providers
