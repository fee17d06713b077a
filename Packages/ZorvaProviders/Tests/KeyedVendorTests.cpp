#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaProviders/CerebrasProvider/CerebrasProvider.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsEncoder.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/DeepInfraProvider/DeepInfraProvider.hpp"
#include "ZorvaProviders/DeepSeekProvider/DeepSeekProvider.hpp"
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"
#include "ZorvaProviders/MoonshotProvider/MoonshotProvider.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zorva::providers {
namespace {
namespace keyedVendorTests {

using core::Capability;
using core::GenerationRequest;
using core::JSONValue;
using core::ModelInfo;
using core::ReasoningEffort;
using core::ZorvaError;
using testsupport::failureOf;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;
using Capabilities = std::set<Capability>;

const std::string vendorKey = "sk-vendor-0123456789abcdef";

class KeyedVendorTest : public ::testing::Test {
protected:
    template <class Provider>
    Provider make(std::optional<std::string> withKey = vendorKey, std::string base = "/v1") {
        server.start();
        return Provider(
            transport, [withKey] { return withKey; }, nullptr,
            core::URL::parse(server.url(base)).value());
    }

    static const ModelInfo *find(const std::vector<ModelInfo> &models, const std::string &id) {
        for (const auto &model : models) {
            if (model.ref.modelID == id) {
                return &model;
            }
        }
        return nullptr;
    }

    WireServer server;
    std::shared_ptr<core::URLSessionTransport> transport =
        std::make_shared<core::URLSessionTransport>();
};

GenerationRequest requestWith(std::optional<ReasoningEffort> effort) {
    GenerationRequest request{
        core::ModelRef(core::ProviderKind::deepSeek, "m"), std::nullopt, {}, {}};
    request.parameters.reasoning = effort;
    return request;
}

ProviderHTTP::Failure vendorFailure(std::int64_t status, std::optional<std::string> message,
                                    std::optional<std::string> code = std::nullopt) {
    return ProviderHTTP::Failure(
        status, {std::move(code), std::move(message), std::nullopt, std::nullopt}, std::nullopt);
}

// ---- Mistral ----

TEST_F(KeyedVendorTest, MistralListsChatModels) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("models/mistral.json"))});
    const auto mistral = make<MistralProvider>();
    const auto models = mistral.listModels({});
    ASSERT_EQ(models.size(), 3U);
    EXPECT_EQ(models[0].capabilities,
              (Capabilities{Capability::text, Capability::tools, Capability::vision}));
    EXPECT_EQ(models[0].contextLength, 131072);
    EXPECT_EQ(models[0].summary, "Our top-tier reasoning model for high-complexity tasks.");
    EXPECT_TRUE(models[0].source.as<core::MetadataSource::ProviderAPI>());
    EXPECT_EQ(models[1].capabilities,
              (Capabilities{Capability::text, Capability::tools, Capability::reasoning}));
    EXPECT_EQ(models[1].contextLength, 40960);
    EXPECT_EQ(models[1].vendor, "mistralai");
    EXPECT_EQ(models[2].capabilities, (Capabilities{Capability::text, Capability::audioInput}));
    EXPECT_EQ(server.received().at(0).header("authorization"), "Bearer " + vendorKey);

    const auto status = mistral.verify({});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.detail, "Key accepted. 3 chat models available.");
    EXPECT_EQ(status.modelCount, 3);

    const auto longText =
        JSONValue::object({{"id", "x"},
                           {"description", std::string(500, 'd')},
                           {"capabilities", JSONValue::object({{"completion_chat", true}})}});
    EXPECT_EQ(MistralProvider::modelInfo(longText, core::now())->summary, std::string(400, 'd'));
}

TEST_F(KeyedVendorTest, MistralReportsAnInvalidModelCodeAsNotFound) {
    EXPECT_EQ(MistralProvider::normalize(vendorFailure(400, "x", "invalid_model")).status, 404);
    EXPECT_EQ(MistralProvider::normalize(vendorFailure(400, "invalid_model")).status, 400);
    server.on("POST", "/v1/chat/completions",
              {WireReply::json(R"({"object":"error","message":"Invalid model: nope",)"
                               R"("type":"invalid_model","param":null,"code":"1500"})",
                               400)});
    EXPECT_EQ(testsupport::drainInPlace(
                  make<MistralProvider>(),
                  GenerationRequest{
                      core::ModelRef(core::ProviderKind::mistral, "nope"), std::nullopt, {}, {}})
                  .error,
              ZorvaError::modelNotFound("nope"));
    EXPECT_EQ(server.received().size(), 1U);
}

// ---- Moonshot ----

TEST(MoonshotProvider, WritesTheEffortWithItsThinkingHook) {
    struct Case {
        std::optional<ReasoningEffort> effort;
        std::optional<JSONValue> thinking;
        std::optional<JSONValue> reasoningEffort;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {ReasoningEffort::off, JSONValue::object({{"type", "disabled"}}), std::nullopt},
        {ReasoningEffort::low, std::nullopt, JSONValue("low")},
        {ReasoningEffort::medium, std::nullopt, JSONValue("high")},
        {ReasoningEffort::high, std::nullopt, JSONValue("max")},
    };
    for (const auto &c : cases) {
        const auto body =
            ChatCompletionsEncoder::body(requestWith(c.effort), MoonshotProvider::dialect());
        const auto *thinking = body["thinking"];
        const auto *effort = body["reasoning_effort"];
        EXPECT_EQ(thinking ? std::optional(*thinking) : std::nullopt, c.thinking);
        EXPECT_EQ(effort ? std::optional(*effort) : std::nullopt, c.reasoningEffort);
        EXPECT_EQ(body["reasoning"], nullptr);
    }
    EXPECT_NE(MoonshotProvider::chinaBaseURL(), MoonshotProvider::defaultBaseURL());
}

TEST(MoonshotProvider, DropsTheFieldARejectionNames) {
    const auto body = JSONValue::object({{"temperature", 1},
                                         {"top_p", 0.5},
                                         {"thinking", JSONValue::object({{"type", "disabled"}})}});
    struct Case {
        ProviderHTTP::Failure failure;
        bool changed;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases{
        {vendorFailure(400, "Invalid temperature: only 1 is allowed"), true, {"temperature"}},
        {vendorFailure(400, "invalid top_p value"), true, {"top_p"}},
        {vendorFailure(400, "temperature is invalid"), false, {}},
        {vendorFailure(400, "Thinking cannot be disabled for this model"), true, {"thinking"}},
        {vendorFailure(422, "Thinking cannot be disabled"), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.failure.body.message);
        auto changed = body;
        EXPECT_EQ(MoonshotProvider::adjust(c.failure, changed), c.changed);
        auto expected = body;
        for (const auto &name : c.removed) {
            (void)expected.remove(name);
        }
        EXPECT_EQ(changed, expected);
    }
}

TEST_F(KeyedVendorTest, MoonshotListsTextModels) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("models/moonshot.json"))});
    const auto moonshot = make<MoonshotProvider>();
    const auto models = moonshot.listModels({});
    ASSERT_EQ(models.size(), 2U);
    EXPECT_EQ(models[0].capabilities, (Capabilities{Capability::text, Capability::vision,
                                                    Capability::reasoning, Capability::tools}));
    EXPECT_EQ(models[0].contextLength, 262144);
    EXPECT_EQ(models[1].capabilities, (Capabilities{Capability::text, Capability::vision}));
    EXPECT_EQ(models[1].contextLength, 131072);
    EXPECT_EQ(MoonshotProvider::modelInfo(JSONValue::object({{"id", "x"}}), core::now())->vendor,
              "moonshot");
    EXPECT_EQ(moonshot.verify({}).detail, "Key accepted. 2 models available.");
}

// ---- DeepSeek ----

TEST(DeepSeekProvider, SwitchesThinkingAndFillsReasoningOnToolTurns) {
    struct Case {
        std::optional<ReasoningEffort> effort;
        std::optional<std::string> thinking;
        std::optional<std::string> reasoningEffort;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt},
        {ReasoningEffort::off, "disabled", std::nullopt},
        {ReasoningEffort::low, "enabled", "low"},
        {ReasoningEffort::medium, "enabled", "high"},
        {ReasoningEffort::high, "enabled", "max"},
    };
    for (const auto &c : cases) {
        const auto body =
            ChatCompletionsEncoder::body(requestWith(c.effort), DeepSeekProvider::dialect());
        const auto *thinking = body["thinking"];
        EXPECT_EQ(thinking ? std::optional(*(*thinking)["type"]->stringValue()) : std::nullopt,
                  c.thinking);
        const auto *effort = body["reasoning_effort"];
        EXPECT_EQ(effort ? std::optional(*effort->stringValue()) : std::nullopt, c.reasoningEffort);
    }

    const core::ToolCall replayed{"c1", "clock", JSONValue::Object{},
                                  ProviderState::make("deepseek.reasoning_content", "thought")};
    auto request = requestWith(std::nullopt);
    request.tools = {{"clock", "time", JSONValue::object({{"type", "object"}})}};
    request.messages = {core::PromptMessage::user("time?"),
                        core::PromptMessage::assistant("", {replayed}),
                        core::PromptMessage::tool("12:00", "c1", "clock"),
                        core::PromptMessage::assistant("It is noon.")};
    const auto reasoningOf = [](const JSONValue &body) {
        std::vector<std::optional<std::string>> found;
        for (const auto &message : *body["messages"]->arrayValue()) {
            const auto *reasoning = message["reasoning_content"];
            found.push_back(reasoning ? std::optional(*reasoning->stringValue()) : std::nullopt);
        }
        return found;
    };
    using Found = std::vector<std::optional<std::string>>;
    EXPECT_EQ(reasoningOf(ChatCompletionsEncoder::body(request, DeepSeekProvider::dialect())),
              (Found{std::nullopt, "thought", std::nullopt, ""}));
    request.parameters.reasoning = ReasoningEffort::off;
    EXPECT_EQ(reasoningOf(ChatCompletionsEncoder::body(request, DeepSeekProvider::dialect())),
              (Found{std::nullopt, "thought", std::nullopt, std::nullopt}));
    request.parameters.reasoning = ReasoningEffort::high;
    request.tools.clear();
    request.messages = {core::PromptMessage::user("hi"), core::PromptMessage::assistant("hello")};
    EXPECT_EQ(reasoningOf(ChatCompletionsEncoder::body(request, DeepSeekProvider::dialect())),
              (Found{std::nullopt, std::nullopt}));
}

TEST(DeepSeekProvider, RewritesItsFailureTexts) {
    EXPECT_EQ(DeepSeekProvider::normalize(
                  vendorFailure(400, "Model Not Exist. Supported API model names: a"))
                  .status,
              404);
    EXPECT_EQ(DeepSeekProvider::normalize(vendorFailure(422, "supported api model names")).status,
              422);
    const std::string bullets(Secrets::mask);
    const std::vector<std::pair<std::string, std::string>> texts{
        {"key sk-***abcd is wrong", "key sk-" + bullets + " is wrong"},
        {"key ****abcdefghij end", "key " + bullets + "ij end"},
        {"key **abcd stays", "key **abcd stays"},
        {"stars *** alone", "stars *** alone"},
    };
    for (const auto &[text, expected] : texts) {
        EXPECT_EQ(DeepSeekProvider::normalize(vendorFailure(401, text)).body.message, expected);
    }
}

TEST_F(KeyedVendorTest, DeepSeekListsModelsWithCatalogueFacts) {
    server.on("GET", "/models", {WireReply::json(fixture("models/deepseek.json"))});
    const auto deepSeek = make<DeepSeekProvider>(vendorKey, "");
    const auto models = deepSeek.listModels({});
    ASSERT_EQ(models.size(), 2U);
    EXPECT_EQ(models[0].displayName, "DeepSeek V4 Pro");
    EXPECT_EQ(models[0].capabilities, CuratedCatalog::deepSeekDocumented());
    EXPECT_EQ(models[0].pricing,
              CuratedCatalog::pricing(*CuratedCatalog::deepSeek("deepseek-v4-pro")));
    EXPECT_EQ(models[0].maxOutputTokens, 65536);
    EXPECT_EQ(models[1].capabilities, (Capabilities{Capability::text, Capability::vision}));
    EXPECT_EQ(models[1].pricing, std::nullopt);
    EXPECT_EQ(models[1].vendor, "deepseek");
    EXPECT_EQ(deepSeek.verify({}).detail, "Key accepted. 2 models available.");
}

// ---- DeepInfra ----

TEST_F(KeyedVendorTest, DeepInfraListsChatModelsWithTheirMetadata) {
    server.on("GET", "/v1/openai/models", {WireReply::json(fixture("models/deepinfra.json"))});
    const auto deepInfra = make<DeepInfraProvider>(std::nullopt, "/v1/openai");
    const auto models = deepInfra.listModels({});
    EXPECT_EQ(server.received().at(0).header("authorization"), std::nullopt);
    ASSERT_EQ(models.size(), 3U);
    const auto &llama = models[0];
    EXPECT_EQ(llama.displayName, "Llama-3.3-70B-Instruct-Turbo");
    EXPECT_EQ(llama.vendor, "meta-llama");
    EXPECT_EQ(llama.capabilities, (Capabilities{Capability::text, Capability::promptCaching}));
    ASSERT_TRUE(llama.pricing);
    EXPECT_EQ(llama.pricing->inputPerMTok, 0.27);
    EXPECT_EQ(llama.pricing->outputPerMTok, 1.1);
    EXPECT_EQ(llama.pricing->cachedInputPerMTok, 0.0);
    EXPECT_EQ(llama.pricing->asOf,
              isoDay(llama.source.as<core::MetadataSource::ProviderAPI>()->fetchedAt));
    EXPECT_EQ(llama.contextLength, 131072);
    EXPECT_EQ(llama.maxOutputTokens, 16384);
    EXPECT_EQ(models[1].capabilities,
              (Capabilities{Capability::text, Capability::vision, Capability::reasoning}));
    EXPECT_EQ(models[1].pricing, std::nullopt);
    EXPECT_EQ(models[2].displayName, "solo-model");
    EXPECT_EQ(models[2].vendor, "deepinfra");
    EXPECT_EQ(models[2].pricing, std::nullopt);

    EXPECT_EQ(failureOf([&] { (void)deepInfra.verify({}); }),
              ZorvaError::missingCredential(core::ProviderKind::deepInfra));
    EXPECT_EQ(server.received().size(), 1U);
}

TEST_F(KeyedVendorTest, AListingsWindowsAndPricesOutOfRangeAreUnknown) {
    server.on("GET", "/v1/openai/models", {WireReply::json(R"({"data": [
                  {"id": "a/huge", "metadata": {"context_length": 9223372036854775807,
                   "max_tokens": -1, "tags": ["chat"],
                   "pricing": {"input_tokens": 1e300, "output_tokens": 1}}},
                  {"id": "b/fair", "metadata": {"context_length": 8192, "max_tokens": 1024,
                   "tags": ["chat"], "pricing": {"input_tokens": 0.5, "output_tokens": 1}}}]})")});
    const auto models = make<DeepInfraProvider>(std::nullopt, "/v1/openai").listModels({});
    ASSERT_EQ(models.size(), 2U);
    EXPECT_EQ(models[0].contextLength, std::nullopt);
    EXPECT_EQ(models[0].maxOutputTokens, std::nullopt);
    EXPECT_EQ(models[0].pricing, std::nullopt);
    EXPECT_EQ(models[1].contextLength, 8192);
    EXPECT_EQ(models[1].maxOutputTokens, 1024);
    ASSERT_TRUE(models[1].pricing);
    EXPECT_EQ(models[1].pricing->inputPerMTok, 0.5);
}

// ---- Cerebras ----

TEST_F(KeyedVendorTest, CerebrasJoinsTheKeyedAndThePublicLists) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("models/cerebras-keyed.json"))});
    server.on("GET", "/public/v1/models",
              {WireReply::json(fixture("models/cerebras-public.json")),
               WireReply::json("<html>down</html>", 503)});
    const auto cerebras = make<CerebrasProvider>();
    const auto models = cerebras.listModels({});
    ASSERT_EQ(models.size(), 3U);
    const auto &llama = models[0];
    EXPECT_EQ(llama.displayName, "Llama 3.3 70B");
    EXPECT_EQ(llama.capabilities,
              (Capabilities{Capability::text, Capability::tools, Capability::structuredOutput}));
    ASSERT_TRUE(llama.pricing);
    EXPECT_EQ(llama.pricing->inputPerMTok, 0.85);
    EXPECT_EQ(llama.pricing->outputPerMTok, 1.2);
    EXPECT_EQ(llama.supportedParameters,
              (std::set<std::string>{"logprobs", "temperature", "top_p"}));
    EXPECT_EQ(llama.vendor, "meta-llama");
    EXPECT_EQ(llama.contextLength, 65536);
    EXPECT_EQ(llama.maxOutputTokens, 8192);
    EXPECT_EQ(llama.createdAt, std::nullopt);
    const auto &qwen = models[1];
    EXPECT_EQ(qwen.capabilities, (Capabilities{Capability::text, Capability::reasoning}));
    EXPECT_EQ(qwen.pricing, std::nullopt);
    EXPECT_EQ(qwen.supportedParameters, std::nullopt);
    EXPECT_EQ(qwen.vendor, "Alibaba");
    EXPECT_TRUE(qwen.createdAt);
    EXPECT_EQ(models[2].displayName, "acme/private-model");
    EXPECT_EQ(models[2].vendor, "acme");
    EXPECT_EQ(find(models, "gpt-oss-120b"), nullptr);

    const auto sent = server.received();
    EXPECT_EQ(sent.at(1).path, "/public/v1/models");
    EXPECT_EQ(sent.at(1).header("authorization"), std::nullopt);

    // The public list failing leaves the keyed models without details.
    const auto status = cerebras.verify({});
    EXPECT_EQ(status.detail, "Key accepted. 3 models available.");
    const auto plain = cerebras.listModels({});
    EXPECT_EQ(plain[0].displayName, "llama-3.3-70b");
    EXPECT_EQ(plain[0].capabilities, Capabilities{Capability::text});
    EXPECT_EQ(plain[0].pricing, std::nullopt);
}

TEST(CerebrasProvider, ReadsPricesExactlyAndBuildsThePublicAddress) {
    const auto detail = JSONValue::object(
        {{"pricing", JSONValue::object({{"prompt", 0.0000001}, {"completion", 0}})},
         {"supported_parameters", JSONValue::object({{"seed", false}})},
         {"hugging_face_id", "noslash"},
         {"description", std::string(450, 'x')}});
    const auto info = CerebrasProvider::modelInfo("id", JSONValue::object({{"owned_by", "Listed"}}),
                                                  &detail, core::now());
    ASSERT_TRUE(info.pricing);
    EXPECT_EQ(info.pricing->inputPerMTok, 0.1);
    EXPECT_EQ(info.pricing->outputPerMTok, 0.0);
    EXPECT_EQ(info.supportedParameters, std::set<std::string>{});
    EXPECT_EQ(info.vendor, "Listed");
    EXPECT_EQ(info.summary, std::string(400, 'x'));
    EXPECT_EQ(CerebrasProvider::publicModelsURL(CerebrasProvider::defaultBaseURL()).string(),
              "https://api.cerebras.ai/public/v1/models");
}

// ---- Every keyed vendor on the wire ----

template <class Provider>
std::shared_ptr<const core::ChatProvider>
keyedVendorAt(std::shared_ptr<core::HTTPTransport> transport, const core::URL &base) {
    return std::make_shared<const Provider>(
        std::move(transport), [] { return std::optional<std::string>(vendorKey); }, nullptr, base);
}

// Each vendor's one stream entry point against the stand-in: the request it sends and the
// events it reads back from the stream.
TEST_F(KeyedVendorTest, EveryVendorStreamsItsAnswerFromTheWire) {
    const std::string chunks =
        R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,)"
        R"("delta":{"role":"assistant","content":"Hello"},"finish_reason":null}]})"
        "\n\n"
        R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,)"
        R"("delta":{"content":" there"},"finish_reason":null}]})"
        "\n\n"
        R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,)"
        R"("delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,)"
        R"("completion_tokens":2,"total_tokens":7}})"
        "\n\ndata: [DONE]\n\n";
    server.on("POST", "/v1/chat/completions", {WireReply::events(chunks)});
    server.start();
    using Make = std::shared_ptr<const core::ChatProvider> (*)(std::shared_ptr<core::HTTPTransport>,
                                                               const core::URL &);
    const std::pair<core::ProviderKind, Make> cases[] = {
        {core::ProviderKind::mistral, &keyedVendorAt<MistralProvider>},
        {core::ProviderKind::moonshot, &keyedVendorAt<MoonshotProvider>},
        {core::ProviderKind::deepSeek, &keyedVendorAt<DeepSeekProvider>},
        {core::ProviderKind::deepInfra, &keyedVendorAt<DeepInfraProvider>},
        {core::ProviderKind::cerebras, &keyedVendorAt<CerebrasProvider>},
    };
    const core::URL base = core::URL::parse(server.url("/v1")).value();
    std::size_t sentBefore = 0;
    for (const auto &[kind, vendorAt] : cases) {
        SCOPED_TRACE(std::string(core::id(kind)));
        const GenerationRequest request{core::ModelRef(kind, "vendor-model"),
                                        "Be brief.",
                                        {core::PromptMessage::user("Hi")},
                                        {}};
        const auto result = testsupport::drainInPlace(*vendorAt(transport, base), request);
        ASSERT_FALSE(result.error) << result.error->message();
        EXPECT_EQ(result.text(), "Hello there");
        EXPECT_EQ(result.stopReason(), core::StopReason::endOfTurn);
        ASSERT_FALSE(result.events.empty());
        EXPECT_EQ(result.events.back(),
                  core::StreamEvent::messageCompleted(core::StopReason::endOfTurn));

        const auto sent = server.received();
        ASSERT_EQ(sent.size(), sentBefore + 1);
        sentBefore = sent.size();
        const auto &wire = sent.back();
        EXPECT_EQ(wire.path, "/v1/chat/completions");
        EXPECT_EQ(wire.header("authorization"), "Bearer " + vendorKey);
        EXPECT_EQ(wire.header("accept"), "text/event-stream");
        const auto body = JSONValue::parse(wire.body).value();
        EXPECT_EQ(*body["model"], JSONValue("vendor-model"));
        EXPECT_EQ(*body["stream"], JSONValue(true));
        const JSONValue *messages = body["messages"];
        ASSERT_NE(messages, nullptr);
        ASSERT_NE((*messages)[0], nullptr);
        EXPECT_EQ(*(*(*messages)[0])["role"], JSONValue("system"));
        ASSERT_NE((*messages)[1], nullptr);
        EXPECT_EQ(*(*(*messages)[1])["role"], JSONValue("user"));
        EXPECT_EQ((*messages)[2], nullptr);
    }
}

} // namespace keyedVendorTests
} // namespace
} // namespace zorva::providers
