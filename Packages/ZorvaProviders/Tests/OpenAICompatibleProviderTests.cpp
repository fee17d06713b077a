#include "WireAdapterTest.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/OpenAICompatibleProvider/OpenAICompatibleProvider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace openAICompatibleProviderTests {

using core::Capability;
using core::EndpointProfile;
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

const std::string endpointKey = "local-key-0123456789abcdef";

class OpenAICompatibleProviderTest : public testsupport::WireAdapterTest {
protected:
    EndpointProfile profile(std::optional<std::string> defaultModel = std::nullopt) {
        EndpointProfile p;
        p.id = "ep-1";
        p.name = "Local";
        p.baseURL = server.url("/v1");
        p.defaultModelID = std::move(defaultModel);
        p.allowInsecureHTTP = true;
        p.extraHeaders = {{"X-Team", "blue"}};
        return p;
    }

    OpenAICompatibleProvider provider(EndpointProfile p,
                                      std::optional<std::string> apiKey = endpointKey) {
        return OpenAICompatibleProvider(
            std::move(p), transport, [apiKey] { return apiKey; }, nullptr);
    }

    std::vector<std::string> ids(const std::vector<core::ModelInfo> &models) {
        std::vector<std::string> out;
        for (const auto &model : models) {
            out.push_back(model.ref.modelID);
        }
        return out;
    }
};

TEST_F(OpenAICompatibleProviderTest, ReadsTheModelListShapes) {
    struct Case {
        const char *fixture;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {"custom/models-data.json", {"llama3.1:8b", "mistral-small", "vllm-served"}},
        {"custom/models-names.json", {"qwen2.5:7b", "phi4"}},
        {"custom/models-bare.json", {"local-a", "local-b"}},
    };
    for (const auto &c : cases) {
        server.on("GET", "/v1/models", {WireReply::json(fixture(c.fixture))});
        const auto models = provider(profile()).listModels({});
        EXPECT_EQ(ids(models), c.ids) << c.fixture;
        for (const auto &model : models) {
            EXPECT_EQ(model.ref.endpointID, "ep-1");
            EXPECT_EQ(model.ref.provider, ProviderKind::custom);
        }
    }
    server.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-data.json"))});
    const auto models = provider(profile()).listModels({});
    EXPECT_EQ(models[0].vendor, "library");
    EXPECT_EQ(models[0].createdAt, core::dates::fromMillisecondsSince1970(1721000000000.0));
    EXPECT_EQ(models[0].capabilities, std::set<Capability>{Capability::text});
    EXPECT_EQ(models[1].displayName, "Mistral Small");
    EXPECT_EQ(models[1].contextLength, 32768);
    EXPECT_EQ(models[1].maxOutputTokens, 4096);
    EXPECT_EQ(models[1].capabilities,
              (std::set<Capability>{Capability::text, Capability::tools, Capability::reasoning}));
    EXPECT_EQ(models[2].contextLength, 8192);
    EXPECT_EQ(models[2].capabilities, std::set<Capability>{Capability::text});

    const auto sent = server.received().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/models");
    EXPECT_EQ(sent.header("authorization"), "Bearer " + endpointKey);
    EXPECT_EQ(sent.header("x-team"), "blue");
    EXPECT_EQ(sent.header("accept"), "application/json");
}

TEST_F(OpenAICompatibleProviderTest, DefaultModel) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("custom/models-names.json"))});
    const auto added = provider(profile("my-default")).listModels({});
    EXPECT_EQ(ids(added), (std::vector<std::string>{"my-default", "qwen2.5:7b", "phi4"}));
    EXPECT_EQ(added[0].source, core::MetadataSource::user());
    EXPECT_EQ(added[0].capabilities, std::set<Capability>{Capability::text});
    EXPECT_EQ(ids(provider(profile("phi4")).listModels({})),
              (std::vector<std::string>{"qwen2.5:7b", "phi4"}));

    // No model list: the default model alone; without one, the server's refusal.
    server.on("GET", "/v1/models", {WireReply::json("not found", 404)});
    EXPECT_EQ(ids(provider(profile("my-default")).listModels({})),
              std::vector<std::string>{"my-default"});
    try {
        (void)provider(profile()).listModels({});
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::invalidRequest("The endpoint was not found (HTTP 404)."));
    }
    // A refused key is no missing list.
    server.on("GET", "/v1/models", {WireReply::json(R"({"error":"bad key"})", 401)});
    EXPECT_THROW((void)provider(profile("my-default")).listModels({}), ZorvaError);
    // A 2xx that is not JSON fails even with a default model.
    server.on("GET", "/v1/models", {WireReply::json("<html>")});
    try {
        (void)provider(profile("my-default")).listModels({});
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::decoding("the provider did not answer with JSON"));
    }
    // No array at all: an empty list.
    server.on("GET", "/v1/models", {WireReply::json(R"({"object":"list"})")});
    EXPECT_TRUE(provider(profile()).listModels({}).empty());
}

TEST_F(OpenAICompatibleProviderTest, VerifyWords) {
    server.on("GET", "/v1/models", {WireReply::json(R"({"data":[{"id":"a"}]})")});
    auto status = provider(profile()).verify({});
    EXPECT_EQ(status.detail, "Endpoint reachable. 1 models listed.");
    EXPECT_EQ(status.modelCount, 1);
    server.on("GET", "/v1/models", {WireReply::json(R"({"data":[]})")});
    status = provider(profile()).verify({});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.detail, "Endpoint reachable. 0 models listed.");
    EXPECT_EQ(status.modelCount, 0);
}

TEST_F(OpenAICompatibleProviderTest, RefusedProfilesSendNothing) {
    struct Case {
        std::string baseURL;
        bool allowInsecure;
        std::map<std::string, std::string> headers;
        ZorvaError::Case expected;
    };
    const std::vector<Case> cases{
        // Plain HTTP to a local host the profile does not allow.
        {server.url("/v1"), false, {}, ZorvaError::Case::insecureEndpoint},
        // Plain HTTP to a host that is not local, even when allowed: the key stays home.
        {"http://models.example.invalid:8080/v1", true, {}, ZorvaError::Case::insecureEndpoint},
        {"http://user:pass@127.0.0.1/v1", true, {}, ZorvaError::Case::invalidRequest},
        {server.url("/v1"),
         true,
         {{"Authorization", "Bearer other"}},
         ZorvaError::Case::invalidRequest},
        {server.url("/v1"), true, {{"X-Bad", "a\r\nb"}}, ZorvaError::Case::invalidRequest},
    };
    for (const auto &c : cases) {
        auto p = profile();
        p.baseURL = c.baseURL;
        p.allowInsecureHTTP = c.allowInsecure;
        p.extraHeaders = c.headers;
        const auto adapter = provider(p);
        try {
            (void)adapter.listModels({});
            ADD_FAILURE() << "no error for " << c.baseURL;
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.baseURL;
        }
        EXPECT_THROW((void)adapter.verify({}), ZorvaError);
        const auto result = drained(adapter.stream(GenerationRequest{
            .model = ModelRef(ProviderKind::custom, "m", "ep-1"), .parameters = {}}));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->errorCase(), c.expected);
    }
    EXPECT_TRUE(server.received().empty());
}

TEST_F(OpenAICompatibleProviderTest, StreamsWithTheProfileHeaders) {
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    GenerationRequest request{.model = ModelRef(ProviderKind::custom, "llama3.1:8b", "ep-1"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Hi")};
    request.parameters.reasoning = core::ReasoningEffort::high;
    request.routing = core::RoutingPreferences{{"x"}, false, true, {}};
    for (const auto &apiKey :
         {std::optional<std::string>(endpointKey), std::optional<std::string>()}) {
        const auto result = drained(provider(profile(), apiKey).stream(request));
        ASSERT_FALSE(result.error) << result.error->message();
        EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::endOfTurn));

        const auto sent = server.received().back();
        EXPECT_EQ(sent.path, "/v1/chat/completions");
        EXPECT_EQ(sent.header("x-team"), "blue");
        EXPECT_EQ(sent.header("accept"), "text/event-stream");
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.header("authorization"),
                  apiKey ? std::optional<std::string>("Bearer " + *apiKey) : std::nullopt);
        const auto body = json(sent.body.c_str());
        EXPECT_EQ(*body["reasoning_effort"], "high");
        EXPECT_TRUE(body["stream_options"]);
        EXPECT_FALSE(body["provider"]);
    }
}

// In place, an answer is what the adapter's own stream gives: the same events, or the same
// failure with the key kept out of it.
TEST_F(OpenAICompatibleProviderTest, AnswersInPlaceAsItsOwnStreamDoes) {
    GenerationRequest request{.model = ModelRef(ProviderKind::custom, "llama3.1:8b", "ep-1"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Hi")};
    const auto adapter = provider(profile());
    for (const bool rejected : {false, true}) {
        SCOPED_TRACE(rejected);
        server.on("POST", "/v1/chat/completions",
                  {rejected ? WireReply::json(R"({"error":{"message":"Key )" + endpointKey +
                                                  R"( is not valid."}})",
                                              401)
                            : WireReply::events(fixture("custom/stream.sse"))});
        const auto own = drained(adapter.stream(request));
        const auto inPlace = testsupport::drainInPlace(adapter, request);
        EXPECT_EQ(inPlace.events, own.events);
        EXPECT_EQ(inPlace.error, own.error);
        ASSERT_EQ(own.error.has_value(), rejected);
        if (rejected) {
            EXPECT_EQ(own.error->errorCase(), ZorvaError::Case::unauthorized);
            EXPECT_EQ(own.error->message().find(endpointKey), std::string::npos);
        } else {
            EXPECT_EQ(own.events.back(), E::messageCompleted(StopReason::endOfTurn));
        }
    }
    EXPECT_EQ(server.received().size(), 4U);
}

TEST_F(OpenAICompatibleProviderTest, StreamsThroughTheOrchestrator) {
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    const auto adapter = std::make_shared<OpenAICompatibleProvider>(provider(profile()));
    const core::InferenceOrchestrator orchestrator(
        0, [adapter](const ModelRef &, std::stop_token) { return adapter; });
    GenerationRequest request{.model = ModelRef(ProviderKind::custom, "llama3.1:8b", "ep-1"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Hi")};
    const auto result = drained(orchestrator.stream(request));
    ASSERT_FALSE(result.error);
    for (const auto &event : result.events) {
        EXPECT_NE(event.kind(), E::Kind::error) << ::testing::PrintToString(event);
    }
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::endOfTurn));
}

} // namespace openAICompatibleProviderTests
} // namespace
} // namespace zorva::providers
