#include "AdapterTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/KeyedChatCompletions/KeyedVendorProvider.hpp"
#include "ZorvaProviders/OpenAICompatibleProvider/OpenAICompatibleProvider.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaProviders/XAIProvider/XAIProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace providerRegistryTests {

using core::EndpointProfile;
using core::InMemoryCredentialStore;
using core::ModelRef;
using core::ProviderKind;
using core::StopReason;
using core::StreamEvent;
using core::ZorvaError;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;

struct Registry : ::testing::Test {
    std::shared_ptr<InMemoryCredentialStore> store = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<core::HTTPTransport> transport = testsupport::realTransport();
    std::shared_ptr<testsupport::RecordingSink> sink =
        std::make_shared<testsupport::RecordingSink>();

    std::shared_ptr<core::ChatProvider> make(ProviderKind kind,
                                             std::optional<std::string> endpoint = std::nullopt,
                                             const std::vector<EndpointProfile> &endpoints = {}) {
        return ProviderRegistry::makeProvider(kind, endpoint, store, endpoints, transport, sink);
    }
};

TEST_F(Registry, SupportsEveryCloudKindInOrder) {
    EXPECT_EQ(ProviderRegistry::supportedKinds(),
              (std::vector<ProviderKind>{
                  ProviderKind::openAI, ProviderKind::anthropic, ProviderKind::google,
                  ProviderKind::xAI, ProviderKind::mistral, ProviderKind::deepSeek,
                  ProviderKind::moonshot, ProviderKind::cerebras, ProviderKind::deepInfra,
                  ProviderKind::openRouter, ProviderKind::custom}));
}

TEST_F(Registry, BuildsVendorAdaptersWithTheirDefaults) {
    // An endpoint identifier beside a vendor kind is ignored.
    const auto gemini = std::dynamic_pointer_cast<GeminiProvider>(make(ProviderKind::google, "ep"));
    ASSERT_NE(gemini, nullptr);
    EXPECT_EQ(gemini->kind(), ProviderKind::google);
    EXPECT_EQ(gemini->http().kind, ProviderKind::google);
    EXPECT_EQ(gemini->http().transport, transport);
    EXPECT_EQ(gemini->http().diagnostics, sink);
    EXPECT_EQ(gemini->baseURL().string(), "https://generativelanguage.googleapis.com/v1beta");

    const auto anthropic = std::dynamic_pointer_cast<AnthropicProvider>(makeProvider(
        ModelRef(ProviderKind::anthropic, "any-model"), store, {}, transport, nullptr));
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->http().kind, ProviderKind::anthropic);
    EXPECT_EQ(anthropic->http().diagnostics, nullptr);
    EXPECT_EQ(anthropic->baseURL().string(), "https://api.anthropic.com/v1");
}

TEST_F(Registry, MakesTheAdapterOfEveryKind) {
    const auto isA = [&]<class Adapter>(ProviderKind kind) {
        const auto made = make(kind);
        EXPECT_NE(std::dynamic_pointer_cast<Adapter>(made), nullptr) << core::rawValue(kind);
        EXPECT_EQ(made->kind(), kind);
    };
    isA.operator()<OpenAIProvider>(ProviderKind::openAI);
    isA.operator()<XAIProvider>(ProviderKind::xAI);
    isA.operator()<OpenRouterProvider>(ProviderKind::openRouter);
    isA.operator()<AnthropicProvider>(ProviderKind::anthropic);
    isA.operator()<GeminiProvider>(ProviderKind::google);

    // The five keyed vendors: the shared core with the vendor's address and dialect.
    const struct {
        ProviderKind kind;
        const char *path;
        const char *maxTokensKey;
        const char *seedKey;
    } keyed[] = {
        {ProviderKind::mistral, "/v1", "max_tokens", "random_seed"},
        {ProviderKind::deepSeek, "", "max_tokens", "seed"},
        {ProviderKind::moonshot, "/v1", "max_completion_tokens", "seed"},
        {ProviderKind::cerebras, "/v1", "max_completion_tokens", "seed"},
        {ProviderKind::deepInfra, "/v1/openai", "max_tokens", "seed"},
    };
    for (const auto &c : keyed) {
        SCOPED_TRACE(std::string(core::rawValue(c.kind)));
        const auto made = std::dynamic_pointer_cast<KeyedVendorProvider>(make(c.kind));
        ASSERT_NE(made, nullptr);
        const KeyedChatCompletions &keyedCore = made->keyedCore();
        EXPECT_EQ(made->kind(), c.kind);
        EXPECT_EQ(keyedCore.kind(), c.kind);
        EXPECT_EQ(keyedCore.http().kind, c.kind);
        EXPECT_EQ(keyedCore.http().transport, transport);
        EXPECT_EQ(keyedCore.http().diagnostics, sink);
        EXPECT_EQ(keyedCore.baseURL().scheme(), "https");
        EXPECT_TRUE(keyedCore.baseURL().path() == c.path ||
                    (std::string_view(c.path).empty() && keyedCore.baseURL().path() == "/"))
            << keyedCore.baseURL().string();
        EXPECT_EQ(keyedCore.dialect().maxTokensKey, c.maxTokensKey);
        EXPECT_EQ(keyedCore.dialect().seedKey, c.seedKey);
        store->setSecret("k-" + std::string(core::rawValue(c.kind)),
                         core::CredentialAccount::provider(c.kind));
        EXPECT_EQ(keyedCore.apiKey()(), "k-" + std::string(core::rawValue(c.kind)));
    }

    // The first profile of that identifier, whole.
    const std::vector<EndpointProfile> endpoints{{.id = "ep-0",
                                                  .name = "Other",
                                                  .baseURL = "https://other",
                                                  .allowInsecureHTTP = false,
                                                  .extraHeaders = {},
                                                  .createdAt = {}},
                                                 {.id = "ep-1",
                                                  .name = "First",
                                                  .baseURL = "https://first/v1",
                                                  .allowInsecureHTTP = false,
                                                  .extraHeaders = {{"x-team", "a"}},
                                                  .createdAt = {}},
                                                 {.id = "ep-1",
                                                  .name = "Second",
                                                  .baseURL = "https://second",
                                                  .allowInsecureHTTP = false,
                                                  .extraHeaders = {},
                                                  .createdAt = {}}};
    const auto custom = std::dynamic_pointer_cast<OpenAICompatibleProvider>(
        make(ProviderKind::custom, "ep-1", endpoints));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->profile(), endpoints[1]);
}

TEST_F(Registry, RefusesOnDeviceKindsAndUnknownEndpoints) {
    EXPECT_EQ(testsupport::failureOf([&] { return make(ProviderKind::appleFoundation); }),
              ZorvaError::unsupported(
                  std::string(core::displayName(ProviderKind::appleFoundation)) +
                  " models run on this device and are not served by a cloud adapter."));
    EXPECT_EQ(testsupport::failureOf([&] { return make(ProviderKind::mlx); })->errorCase(),
              ZorvaError::Case::unsupported);

    const ZorvaError gone = ZorvaError::invalidRequest(
        "This custom endpoint is no longer configured. Add it again in Models.");
    const EndpointProfile profile{.id = "ep-1",
                                  .name = "Local",
                                  .baseURL = "http://127.0.0.1:1/v1",
                                  .allowInsecureHTTP = true,
                                  .extraHeaders = {},
                                  .createdAt = {}};
    EXPECT_EQ(testsupport::failureOf([&] { return make(ProviderKind::custom); }), gone);
    EXPECT_EQ(testsupport::failureOf([&] { return make(ProviderKind::custom, "ep-1"); }), gone);
    EXPECT_EQ(testsupport::failureOf([&] { return make(ProviderKind::custom, "ep-2", {profile}); }),
              gone);
}

TEST_F(Registry, KeyFunctionsReadTheStoreAtEveryCall) {
    const KeyFunction vendor = ProviderRegistry::vendorKey(store, ProviderKind::google);
    const EndpointProfile profile{.id = "ep-1",
                                  .name = "Local",
                                  .baseURL = "https://x",
                                  .allowInsecureHTTP = false,
                                  .extraHeaders = {},
                                  .createdAt = {}};
    const KeyFunction endpoint = ProviderRegistry::endpointKey(store, profile);
    EXPECT_EQ(vendor(), std::nullopt);
    store->setSecret("g-key", "provider.google");
    store->setSecret("e-key", "endpoint.ep-1");
    EXPECT_EQ(vendor(), "g-key");
    EXPECT_EQ(endpoint(), "e-key");
    store->removeSecret("provider.google");
    EXPECT_EQ(vendor(), std::nullopt);

    // An adapter made while the key existed fails once it is gone.
    store->setSecret("a-key", "provider.anthropic");
    const auto adapter = make(ProviderKind::anthropic);
    store->removeSecret("provider.anthropic");
    EXPECT_EQ(testsupport::failureOf([&] { return adapter->listModels({}); }),
              ZorvaError::missingCredential(ProviderKind::anthropic));
}

// One answer per protocol, resolved through the registry inside the orchestrator.
struct EndToEnd {
    const char *name;
    ProviderKind kind;
    const char *model;
    const char *path;
    const char *fixture;
    const char *keyHeader;
    const char *keyValue;
};

class RegistryEndToEnd : public Registry, public ::testing::WithParamInterface<EndToEnd> {};

TEST_P(RegistryEndToEnd, StreamsThroughTheOrchestrator) {
    const EndToEnd &c = GetParam();
    WireServer server;
    server.on("POST", c.path, {WireReply::events(fixture(c.fixture))});
    server.start();
    // A custom endpoint names the stand-in itself; vendors reach it through the transport.
    const std::vector<EndpointProfile> endpoints{{.id = "ep-1",
                                                  .name = "Local",
                                                  .baseURL = server.url("/v1"),
                                                  .allowInsecureHTTP = true,
                                                  .extraHeaders = {},
                                                  .createdAt = {}}};
    store->setSecret("test-key-for-the-wire", c.kind == ProviderKind::custom
                                                  ? core::CredentialAccount::endpoint("ep-1")
                                                  : core::CredentialAccount::provider(c.kind));
    if (c.kind != ProviderKind::custom)
        transport = std::make_shared<testsupport::StandInTransport>(server.url(""));
    const core::InferenceOrchestrator orchestrator(0, [&](const ModelRef &ref, std::stop_token) {
        return std::shared_ptr<const core::ChatProvider>(
            makeProvider(ref, store, endpoints, transport, sink));
    });
    core::GenerationRequest request{.model = ModelRef(c.kind, c.model,
                                                      c.kind == ProviderKind::custom
                                                          ? std::optional<std::string>("ep-1")
                                                          : std::nullopt),
                                    .parameters = {}};
    request.messages = {core::PromptMessage::user("Weather?")};
    auto stream = orchestrator.stream(request);
    const auto result = testsupport::drain(stream);
    ASSERT_FALSE(result.events.empty());
    EXPECT_EQ(result.events.back().kind(), StreamEvent::Kind::messageCompleted)
        << ::testing::PrintToString(result.events.back());
    EXPECT_FALSE(result.completedCalls().empty());
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].header(c.keyHeader), c.keyValue);
    EXPECT_EQ(sink->reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, RegistryEndToEnd,
    ::testing::Values(
        EndToEnd{"gemini", ProviderKind::google, "gemini-3-pro",
                 "/v1beta/models/gemini-3-pro:streamGenerateContent", "gemini-stream.sse",
                 "x-goog-api-key", "test-key-for-the-wire"},
        EndToEnd{"anthropic", ProviderKind::anthropic, "claude-opus-5", "/v1/messages",
                 "anthropic-stream.sse", "x-api-key", "test-key-for-the-wire"},
        EndToEnd{"responses", ProviderKind::openAI, "gpt-6.2-sol", "/v1/responses",
                 "responses/tool-call.sse", "authorization", "Bearer test-key-for-the-wire"},
        EndToEnd{"chatCompletions", ProviderKind::custom, "local-model", "/v1/chat/completions",
                 "chat/tools-usage.sse", "authorization", "Bearer test-key-for-the-wire"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace providerRegistryTests
} // namespace
} // namespace zorva::providers
