#include "WireAdapterTest.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace openRouterProviderTests {

using core::Capability;
using core::GenerationRequest;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::StopReason;
using core::ZorvaError;
using core::testing::json;
using testsupport::drained;
using testsupport::fixture;
using testsupport::WireReply;
using E = core::StreamEvent;

const std::string openRouterKey = "sk-or-v1-0123456789abcdef0123456789abcdef";

class OpenRouterProviderTest : public testsupport::WireAdapterTest {
protected:
    OpenRouterProvider provider(std::optional<std::string> apiKey = openRouterKey) {
        return OpenRouterProvider(
            transport, [apiKey] { return apiKey; }, nullptr,
            *core::URL::parse(server.url("/api/v1")));
    }

    void expectAttribution(const testsupport::WireRequest &sent) {
        EXPECT_EQ(sent.header("http-referer"), std::string(OpenRouterProvider::referer));
        EXPECT_EQ(sent.header("x-title"), "TEVK Zorva");
        EXPECT_EQ(sent.header("x-openrouter-title"), "TEVK Zorva");
    }
};

TEST_F(OpenRouterProviderTest, ListsTheCatalogueWithoutAKey) {
    server.on("GET", "/api/v1/models", {WireReply::json(fixture("openrouter/models.json"))});
    const auto models = provider(std::nullopt).listModels({});
    const auto sent = server.received().at(0);
    expectAttribution(sent);
    EXPECT_FALSE(sent.header("authorization"));
    EXPECT_EQ(sent.header("accept"), "application/json");

    std::vector<std::string> ids;
    for (const auto &model : models) {
        ids.push_back(model.ref.modelID);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"openai/gpt-4o", "google/gemini-2.5-flash-image",
                                        "meta-llama/llama-3.1-8b-instruct:free", "/odd/slug"}));

    const auto &gpt = models[0];
    EXPECT_EQ(gpt.displayName, "OpenAI: GPT-4o");
    EXPECT_EQ(gpt.summary, "GPT-4o is a multimodal model.");
    EXPECT_EQ(gpt.contextLength, 128000);
    EXPECT_EQ(gpt.maxOutputTokens, 16384);
    EXPECT_EQ(gpt.vendor, "openai");
    EXPECT_EQ(gpt.capabilities,
              (std::set<Capability>{Capability::text, Capability::vision, Capability::tools,
                                    Capability::structuredOutput, Capability::promptCaching,
                                    Capability::documents}));
    ASSERT_TRUE(gpt.pricing);
    EXPECT_EQ(gpt.pricing->inputPerMTok, 2.5);
    EXPECT_EQ(gpt.pricing->outputPerMTok, 10);
    EXPECT_EQ(gpt.pricing->cachedInputPerMTok, 1.25);
    EXPECT_FALSE(gpt.pricing->cacheWritePerMTok);
    EXPECT_EQ(gpt.pricing->asOf,
              isoDay(gpt.source.as<core::MetadataSource::ProviderAPI>()->fetchedAt));
    EXPECT_EQ(gpt.pricing->sourceURL, OpenRouterProvider::defaultBaseURL().string() + "/models");
    EXPECT_EQ(gpt.createdAt, core::dates::fromMillisecondsSince1970(1715367049000.0));
    EXPECT_EQ(gpt.supportedParameters->size(), 6U);

    const auto &image = models[1];
    EXPECT_EQ(image.capabilities,
              (std::set<Capability>{Capability::text, Capability::vision, Capability::reasoning}));

    const auto &free = models[2];
    EXPECT_EQ(free.contextLength, 8192);
    EXPECT_FALSE(free.maxOutputTokens);
    EXPECT_FALSE(free.supportedParameters);
    EXPECT_EQ(free.pricing->inputPerMTok, 0);
    EXPECT_EQ(free.pricing->cacheWritePerMTok, 0.1); // exactly, not 0.09999999999999999
    EXPECT_EQ(free.capabilities, std::set<Capability>{Capability::text});

    // A negative price: no pricing and no caching; the first non-empty part is the vendor.
    const auto &odd = models[3];
    EXPECT_FALSE(odd.pricing);
    EXPECT_EQ(odd.capabilities, std::set<Capability>{Capability::text});
    EXPECT_EQ(odd.vendor, "odd");
    EXPECT_EQ(odd.displayName, "/odd/slug");
}

TEST(OpenRouterProviderModelInfo, Fields) {
    const auto now = core::now();
    const auto summary = OpenRouterProvider::modelInfo(
        json(("{\"id\":\"plain\",\"description\":\"" + std::string(1000, 'x') + "\"}").c_str()),
        now);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->summary->size(), 400U);
    EXPECT_EQ(summary->vendor, "plain");
    EXPECT_FALSE(OpenRouterProvider::modelInfo(json(R"({"id":"///"})"), now)->vendor);
    EXPECT_EQ(OpenRouterProvider::modelInfo(
                  json(R"({"id":"x","pricing":{"prompt":"0.0000001","completion":"1e-7"}})"), now)
                  ->pricing->inputPerMTok,
              0.1);
}

TEST_F(OpenRouterProviderTest, VerifyReadsTheKeyLimit) {
    server.on("GET", "/api/v1/key", {WireReply::json(fixture("openrouter/key.json"))});
    const auto status = provider().verify({});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.detail, "Key accepted. Free tier.");
    EXPECT_EQ(status.remainingCreditUSD, 4.5);
    EXPECT_FALSE(status.modelCount);
    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 1U);
    expectAttribution(sent[0]);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + openRouterKey);
}

TEST_F(OpenRouterProviderTest, VerifyFallsBackToCredits) {
    struct Case {
        WireReply credits;
        std::optional<double> remaining;
    };
    const std::vector<Case> cases{
        {WireReply::json(fixture("openrouter/credits.json")), 0.0},
        {WireReply::json(R"({"total_credits":"20","total_usage":5})"), 15.0},
        {WireReply::json(R"({"error":"down"})", 500), std::nullopt},
        {WireReply::json("<html>"), std::nullopt},
        {WireReply::json(R"({"data":{"total_credits":10}})"), std::nullopt},
    };
    server.on("GET", "/api/v1/key", {WireReply::json(fixture("openrouter/key-unlimited.json"))});
    for (const auto &c : cases) {
        server.on("GET", "/api/v1/credits", {c.credits});
        const auto status = provider().verify({});
        EXPECT_TRUE(status.ok);
        EXPECT_EQ(status.detail, "Key accepted.");
        EXPECT_EQ(status.remainingCreditUSD, c.remaining);
    }
    // A limit spent beyond nothing is an exhausted limit, shown as the credits path shows it.
    for (const char *limit : {R"({"limit_remaining":-3.25})", R"({"data":{"limit_remaining":-2}})",
                              R"({"limit_remaining":-0.01})"}) {
        server.on("GET", "/api/v1/key", {WireReply::json(limit)});
        EXPECT_EQ(provider().verify({}).remainingCreditUSD, 0.0) << limit;
    }
    server.on("GET", "/api/v1/key", {WireReply::json(R"({"limit_remaining":0.5})")});
    EXPECT_EQ(provider().verify({}).remainingCreditUSD, 0.5);
}

TEST_F(OpenRouterProviderTest, VerifyFailures) {
    server.on("GET", "/api/v1/key",
              {WireReply::json(R"({"error":{"code":401,"message":"No auth credentials found for )" +
                                   openRouterKey + R"("}})",
                               401)});
    try {
        (void)provider().verify({});
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), ZorvaError::Case::unauthorized);
        EXPECT_EQ(error.message().find(openRouterKey), std::string::npos);
    }
    try {
        (void)provider(std::nullopt).verify({});
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::missingCredential(ProviderKind::openRouter));
    }
    server.on("GET", "/api/v1/models", {WireReply::json(R"({"data":{}})")});
    EXPECT_THROW((void)provider().listModels({}), ZorvaError);
}

TEST_F(OpenRouterProviderTest, StreamsWithRoutingAndAttribution) {
    server.on("POST", "/api/v1/chat/completions",
              {WireReply::events(fixture("openrouter/stream.sse"))});
    GenerationRequest request{.model = ModelRef(ProviderKind::openRouter, "openai/gpt-4o"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Weather?")};
    request.routing = core::RoutingPreferences{
        {"OpenAI", "Azure"}, false, true, {"openai/gpt-4o", "anthropic/claude-3.5-sonnet"}};
    const auto result = drained(provider().stream(request));
    ASSERT_FALSE(result.error) << result.error->message();
    ASSERT_FALSE(result.events.empty());
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::toolCalls));
    bool completedCall = false;
    for (const auto &event : result.events) {
        if (const auto *call = event.as<E::ToolCallCompleted>()) {
            completedCall = true;
            EXPECT_EQ(call->call.id, "call_K1");
            EXPECT_EQ(call->call.arguments, json(R"({"city":"Oslo"})"));
        }
    }
    EXPECT_TRUE(completedCall);

    const auto sent = server.received().at(0);
    expectAttribution(sent);
    EXPECT_EQ(sent.header("authorization"), "Bearer " + openRouterKey);
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    const auto body = json(sent.body.c_str());
    EXPECT_EQ(
        *body["provider"],
        json(R"({"order":["OpenAI","Azure"],"allow_fallbacks":false,"data_collection":"deny"})"));
    EXPECT_EQ(*body["models"], json(R"(["anthropic/claude-3.5-sonnet"])"));
    EXPECT_FALSE(body["stream_options"]);
}

TEST_F(OpenRouterProviderTest, DefaultRoutingSendsNoRoutingMembers) {
    server.on("POST", "/api/v1/chat/completions",
              {WireReply::events(fixture("openrouter/stream.sse"))});
    GenerationRequest request{.model = ModelRef(ProviderKind::openRouter, "openai/gpt-4o"),
                              .parameters = {}};
    request.routing = core::RoutingPreferences{};
    const auto result = drained(provider().stream(request));
    ASSERT_FALSE(result.error) << result.error->message();
    const auto body = json(server.received().at(0).body.c_str());
    EXPECT_FALSE(body["provider"]);
    EXPECT_FALSE(body["models"]);
}

TEST_F(OpenRouterProviderTest, StreamsThroughTheOrchestrator) {
    server.on("POST", "/api/v1/chat/completions",
              {WireReply::events(fixture("openrouter/stream.sse"))});
    const auto adapter = std::make_shared<OpenRouterProvider>(provider());
    const core::InferenceOrchestrator orchestrator(
        0, [adapter](const ModelRef &, std::stop_token) { return adapter; });
    GenerationRequest request{.model = ModelRef(ProviderKind::openRouter, "openai/gpt-4o"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Weather?")};
    const auto result = drained(orchestrator.stream(request));
    ASSERT_FALSE(result.error);
    for (const auto &event : result.events) {
        EXPECT_NE(event.kind(), E::Kind::error) << ::testing::PrintToString(event);
    }
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::toolCalls));
}

TEST_F(OpenRouterProviderTest, StreamWithoutKeyFails) {
    const auto result =
        drained(provider(std::nullopt)
                    .stream(GenerationRequest{.model = ModelRef(ProviderKind::openRouter, "x/y"),
                                              .parameters = {}}));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, ZorvaError::missingCredential(ProviderKind::openRouter));
    EXPECT_TRUE(server.received().empty());
}

} // namespace openRouterProviderTests
} // namespace
} // namespace zorva::providers
