#include "WireAdapterTest.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/OpenAIProvider/OpenAIProvider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace openAIProviderTests {

using core::Capability;
using core::GenerationRequest;
using core::JSONValue;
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

const std::string openAIKey = "sk-test-0123456789abcdefKEY";

class OpenAIProviderTest : public testsupport::WireAdapterTest {
protected:
    OpenAIProvider provider(std::optional<std::string> apiKey = openAIKey,
                            std::shared_ptr<core::DiagnosticsSink> sink = nullptr) {
        return OpenAIProvider(
            transport, [apiKey] { return apiKey; }, std::move(sink),
            *core::URL::parse(server.url("/v1")));
    }

    static GenerationRequest request(const char *model = "gpt-4.1") {
        GenerationRequest request{.model = ModelRef(ProviderKind::openAI, model), .parameters = {}};
        request.system = "Be brief.";
        request.messages = {PromptMessage::user("Hi")};
        request.parameters.temperature = 0.2;
        return request;
    }
};

TEST_F(OpenAIProviderTest, ListsChatModelsNewestFirst) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("openai/models.json"))});
    const auto models = provider().listModels({});

    std::vector<std::string> ids;
    for (const auto &model : models) {
        ids.push_back(model.ref.modelID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"gpt-5-2025-08-07", "o4-mini-deep-research",
                                             "gpt-4.1-nano", "gpt-4.1", "gpt-4o-search-preview",
                                             "o3", "GPT-Custom-Undated"}));
    const auto request = server.received().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("authorization"), "Bearer " + openAIKey);
    EXPECT_EQ(request.header("accept"), "application/json");

    // A catalogued dated id: the catalogue's description under the requested id, with the
    // list's date and owner.
    const auto &gpt5 = models[0];
    EXPECT_EQ(gpt5.displayName, "gpt-5-2025-08-07");
    EXPECT_EQ(gpt5.vendor, "system");
    EXPECT_EQ(gpt5.createdAt, core::dates::fromMillisecondsSince1970(1754425777000.0));
    ASSERT_TRUE(gpt5.pricing);
    EXPECT_EQ(gpt5.pricing->inputPerMTok, 1.25);
    // A catalogued model listed without a date keeps none.
    const auto &o3 = models[5];
    EXPECT_EQ(o3.displayName, "o3");
    EXPECT_FALSE(o3.createdAt);
    EXPECT_EQ(o3.vendor, "system");
    // Not catalogued: the id, text only, the list as source.
    const auto &custom = models[6];
    EXPECT_EQ(custom.displayName, "GPT-Custom-Undated");
    EXPECT_EQ(custom.capabilities, std::set<Capability>{Capability::text});
    EXPECT_EQ(custom.vendor, "org-123");
    EXPECT_TRUE(std::holds_alternative<core::MetadataSource::ProviderAPI>(custom.source.value()));
    EXPECT_FALSE(custom.pricing);
    // A numeric-text date counts.
    EXPECT_EQ(models[4].createdAt, core::dates::fromMillisecondsSince1970(1741388720000.0));
}

TEST_F(OpenAIProviderTest, ModelListFailures) {
    struct Case {
        WireReply reply;
        ZorvaError expected;
    };
    const std::vector<Case> cases{
        {WireReply::json("<html>not json</html>"),
         ZorvaError::decoding("the provider did not answer with JSON")},
        {WireReply::json(R"({"object":"list"})"),
         ZorvaError::decoding("the model list has no data array")},
        {WireReply::json(R"([{"id":"gpt-4.1"}])"),
         ZorvaError::decoding("the model list has no data array")},
        {WireReply::json(R"({"data":{"id":"gpt-4.1"}})"),
         ZorvaError::decoding("the model list has no data array")},
        {WireReply::json(fixture("error-page.html"), 404),
         ZorvaError::invalidRequest("The endpoint was not found (HTTP 404).")},
    };
    for (const auto &c : cases) {
        server.on("GET", "/v1/models", {c.reply});
        try {
            (void)provider().listModels({});
            ADD_FAILURE() << "no error";
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error, c.expected) << c.expected.message();
        }
    }
}

TEST_F(OpenAIProviderTest, RejectedKeyIsMaskedAndMissingKeyNeverSent) {
    server.on("GET", "/v1/models", {WireReply::json(fixture("openai/error-401.json"), 401)});
    try {
        (void)provider().verify({});
        FAIL() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), ZorvaError::Case::unauthorized);
        EXPECT_EQ(error.message().find(openAIKey), std::string::npos) << error.message();
        EXPECT_EQ(error.text()->find("sk-test-0123"), std::string::npos) << *error.text();
    }
    EXPECT_THROW((void)provider("  ").listModels({}), ZorvaError);
    try {
        (void)provider(std::nullopt).verify({});
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::missingCredential(ProviderKind::openAI));
    }
    EXPECT_EQ(server.received().size(), 1U);
}

TEST_F(OpenAIProviderTest, VerifyCountsTheListedModels) {
    server.on("GET", "/v1/models", {WireReply::json(R"({"data":[]})")});
    const auto status = provider().verify({});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.detail, "Key accepted. 0 chat models available.");
    EXPECT_EQ(status.modelCount, 0);
    EXPECT_FALSE(status.remainingCreditUSD);
}

TEST(OpenAIProviderFilter, ChatModelIDs) {
    for (const char *id : {"GPT-4.1", "o3", "o1-pro", "o4-mini", "chatgpt-4o-latest", "chat-latest",
                           "gpt-4o-search-preview", "gpt-5"}) {
        EXPECT_TRUE(OpenAIProvider::isChatModel(id)) << id;
    }
    for (const char *id : {"gpt-4o-mini-tts", "gpt-realtime", "gpt-image-1", "gpt-audio",
                           "gpt-4o-transcribe", "gpt-3.5-turbo-instruct", "text-embedding-3-small",
                           "omni-moderation-latest", "davinci-002", "gpt-5-search-api", "sora-2",
                           "gpt-4o-live", "computer-use-preview", "whisper-1"}) {
        EXPECT_FALSE(OpenAIProvider::isChatModel(id)) << id;
    }
}

TEST(OpenAIProviderPlan, FromTheCatalogue) {
    const auto unknown = OpenAIProvider::plan("my-fine-tune");
    EXPECT_FALSE(unknown.acceptsSampling);
    EXPECT_FALSE(unknown.reasoningEfforts);
    EXPECT_FALSE(unknown.systemAsDeveloperMessage);
    EXPECT_FALSE(unknown.isReasoningModel);
    EXPECT_EQ(unknown.stateFormat, "openai.reasoning");

    const auto plain = OpenAIProvider::plan("gpt-4.1");
    EXPECT_EQ(plain.acceptsSampling, true);
    EXPECT_EQ(plain.reasoningEfforts, std::vector<std::string>{});
    EXPECT_FALSE(plain.isReasoningModel);

    const auto flagship = OpenAIProvider::plan("gpt-6.2-zorva");
    EXPECT_EQ(flagship.acceptsSampling, false);
    EXPECT_EQ(flagship.reasoningEfforts,
              (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
    EXPECT_TRUE(flagship.systemAsDeveloperMessage);
    EXPECT_TRUE(flagship.isReasoningModel);
    // A dated id finds its row.
    EXPECT_TRUE(OpenAIProvider::plan("gpt-5-2025-08-07").isReasoningModel);
}

TEST_F(OpenAIProviderTest, StreamsAndSendsTheResponsesBody) {
    WireReply reply = WireReply::events(fixture("responses/text-with-reasoning.sse"));
    reply.headers = {{"x-request-id", "req_abc"}};
    server.on("POST", "/v1/responses", {reply});
    auto sink = std::make_shared<testsupport::RecordingSink>();

    auto r = request("gpt-6.2-zorva");
    r.parameters.reasoning = core::ReasoningEffort::off;
    const auto result = drained(provider(openAIKey, sink).stream(r));
    ASSERT_FALSE(result.error) << result.error->message();
    ASSERT_EQ(result.events.size(), 8U);
    EXPECT_EQ(result.events.front(),
              E::messageStarted({"resp_68a1", "gpt-5-2025-08-07", std::nullopt}));
    EXPECT_EQ(result.events.back(), E::messageCompleted(StopReason::endOfTurn));

    const auto sent = server.received().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/responses");
    EXPECT_EQ(sent.header("authorization"), "Bearer " + openAIKey);
    EXPECT_EQ(sent.header("accept"), "text/event-stream");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The plan of the catalogued model: no sampling, the system text as a developer item, the
    // "off" effort lowered to the first allowed level.
    EXPECT_EQ(json(sent.body.c_str()), json(R"({"model":"gpt-6.2-zorva","stream":true,
        "store":false,"input":[{"role":"developer","content":"Be brief."},
        {"role":"user","content":[{"type":"input_text","text":"Hi"}]}],
        "reasoning":{"effort":"low","summary":"auto"}})"));

    const auto reports = sink->reports();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].provider, ProviderKind::openAI);
    EXPECT_EQ(reports[0].modelID, "gpt-6.2-zorva");
    EXPECT_EQ(reports[0].status, 200);
    EXPECT_EQ(reports[0].requestID, "req_abc");
    EXPECT_EQ(reports[0].retryCount, 0);
    EXPECT_GE(reports[0].timeToHeaders, 0);
}

} // namespace openAIProviderTests
} // namespace
} // namespace zorva::providers
