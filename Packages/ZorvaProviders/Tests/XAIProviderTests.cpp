/*
 * Tests the xAI adapter in two ways: through the local server for model lists, key checks and
 * streams, and by direct calls to its static normalize and plan functions. Listing joins two
 * endpoints: language-models supplies the models, and the plain models list adds context lengths.
 * Streams use the same /v1/responses path as the OpenAI adapter, with error bodies rewritten
 * first, so that a complaint about the key ends as unauthorized.
 */
#include "WireAdapterTest.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"
#include "ZorvaProviders/XAIProvider/XAIProvider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace xAIProviderTests {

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

// Tests put this key into error replies and expect three bullets in its place, so it must keep a
// form that the masking recognizes.
const std::string xAIKey = "xai-test-0123456789abcdefKEY";

class XAIProviderTest : public testsupport::WireAdapterTest {
protected:
    XAIProvider provider() {
        return XAIProvider(
            transport, [] { return xAIKey; }, nullptr, *core::URL::parse(server.url("/v1")));
    }
};

// The pointer leads into the given vector, so that vector must outlive it. An unknown id gives
// null, hence the ASSERT_TRUE before each use.
const core::ModelInfo *find(const std::vector<core::ModelInfo> &models, const char *id) {
    for (const auto &model : models) {
        if (model.ref.modelID == id) {
            return &model;
        }
    }
    return nullptr;
}

// Both endpoints answer here, so the result shows how their data is merged, including which
// context length wins when both name one.
TEST_F(XAIProviderTest, ListsTextModelsWithPricesAndContextLengths) {
    server.on("GET", "/v1/language-models", {WireReply::json(fixture("xai/language-models.json"))});
    server.on("GET", "/v1/models", {WireReply::json(fixture("xai/models.json"))});
    const auto models = provider().listModels({});

    std::vector<std::string> ids;
    for (const auto &model : models) {
        ids.push_back(model.ref.modelID);
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"grok-4-fast-non-reasoning", "grok-4", "grok-3-mini"}));
    // Covers the requests to both endpoints, so neither may go out without the key.
    for (const auto &sent : server.received()) {
        EXPECT_EQ(sent.header("authorization"), "Bearer " + xAIKey);
        EXPECT_EQ(sent.header("accept"), "application/json");
    }

    const auto *fast = find(models, "grok-4-fast-non-reasoning");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->capabilities, (std::set<Capability>{Capability::text, Capability::vision,
                                                        Capability::promptCaching}));
    ASSERT_TRUE(fast->pricing);
    EXPECT_DOUBLE_EQ(fast->pricing->inputPerMTok, 0.2);
    EXPECT_DOUBLE_EQ(fast->pricing->outputPerMTok, 0.5);
    EXPECT_DOUBLE_EQ(*fast->pricing->cachedInputPerMTok, 0.05);
    EXPECT_FALSE(fast->pricing->cacheWritePerMTok);
    // Prices name the public endpoint as their source, even though this list came from the local
    // server.
    EXPECT_EQ(fast->pricing->sourceURL,
              XAIProvider::defaultBaseURL().string() + "/language-models");
    // The plain list names the model without a length: the object's own stands.
    EXPECT_EQ(fast->contextLength, 1000000);
    EXPECT_EQ(fast->vendor, "xai");

    const auto *grok4 = find(models, "grok-4");
    ASSERT_TRUE(grok4);
    EXPECT_EQ(grok4->capabilities,
              (std::set<Capability>{Capability::text, Capability::vision, Capability::reasoning,
                                    Capability::audioInput}));
    EXPECT_DOUBLE_EQ(grok4->pricing->inputPerMTok, 2);
    EXPECT_DOUBLE_EQ(grok4->pricing->outputPerMTok, 10);
    // Ten characters is the length of a day written as YYYY-MM-DD; the day itself is left open.
    EXPECT_EQ(grok4->pricing->asOf.size(), 10U);
    EXPECT_EQ(grok4->contextLength, 262144); // the plain list wins
    EXPECT_EQ(grok4->vendor, "xai");

    // No completion price: no pricing and no caching, whatever else is priced.
    const auto *mini = find(models, "grok-3-mini");
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->capabilities, std::set<Capability>{Capability::text});
    EXPECT_FALSE(mini->pricing);
    EXPECT_EQ(mini->contextLength, 131072);
    EXPECT_EQ(mini->vendor, "someone");
    EXPECT_FALSE(mini->createdAt);
}

// A 500 from the plain list is swallowed, and the model keeps the length 9 from its own object.
TEST_F(XAIProviderTest, PlainListFailureCostsOnlyItsLengths) {
    // "models" is an object here, not an array, so the list has to be taken from "data".
    server.on(
        "GET", "/v1/language-models",
        {WireReply::json(R"({"models":{"x":1},"data":[{"id":"grok-x","context_length":9}]})")});
    server.on("GET", "/v1/models", {WireReply::json(R"({"error":"down"})", 500)});
    const auto models = provider().listModels({});
    ASSERT_EQ(models.size(), 1U);
    EXPECT_EQ(models[0].contextLength, 9);

    // verify() counts the listed models: one model gives modelCount 1 and the same number in the
    // text, whose wording has no singular.
    const auto status = provider().verify({});
    EXPECT_EQ(status.detail, "Key accepted. 1 language models available.");
    EXPECT_EQ(status.modelCount, 1);
}

// A failure of the language-models list, unlike one of the plain list, reaches the caller as an
// exception.
TEST_F(XAIProviderTest, ModelListFailures) {
    struct Case {
        WireReply reply;
        ZorvaError expected;
    };
    // In the first case neither "models" nor "data" is an array, so no list is left to fall back
    // on.
    const std::vector<Case> cases{
        {WireReply::json(R"({"models":{},"data":{}})"),
         ZorvaError::decoding("the model list has no models array")},
        {WireReply::json("nope"), ZorvaError::decoding("the provider did not answer with JSON")},
        // A key complaint under 400 is unauthorized; the key the vendor echoed is masked.
        {WireReply::json(
             R"({"code":"Client specified an invalid argument","error":"Incorrect API key provided: )" +
                 xAIKey + R"(. Obtain an API key from the console."})",
             400),
         ZorvaError::unauthorized("Incorrect API key provided: \u2022\u2022\u2022. Obtain an API "
                                  "key from the console.")},
    };
    for (const auto &c : cases) {
        server.on("GET", "/v1/language-models", {c.reply});
        // Without an exception ADD_FAILURE marks the test as failed, and the loop still goes on to
        // the next case.
        try {
            (void)provider().listModels({});
            ADD_FAILURE() << "no error";
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error, c.expected) << error.message();
        }
    }
}

// normalize changes the status only for a 400 whose message complains about the key, in upper or
// lower case; that becomes 401. The same complaint under 403 keeps its status.
TEST(XAIProviderNormalize, Rewrites) {
    struct Case {
        int status;
        const char *message;
        int expectedStatus;
        const char *expectedMessage;
    };
    // The last two rows differ only in letter case: the id in lower-case hex is masked, the
    // upper-case one stays readable.
    const std::vector<Case> cases{
        {400, "INCORRECT API KEY provided", 401, "INCORRECT API KEY provided"},
        {400, "No API key was given", 401, "No API key was given"},
        {403, "Incorrect API key provided", 403, "Incorrect API key provided"},
        {400, "Unsupported parameter: top_p", 400, "Unsupported parameter: top_p"},
        {500, "team 0a1b2c3d-1111-2222-3333-444455556666 failed", 500,
         "team \u2022\u2022\u2022 failed"},
        {500, "team 0A1B2C3D-1111-2222-3333-444455556666 failed", 500,
         "team 0A1B2C3D-1111-2222-3333-444455556666 failed"},
    };
    for (const auto &c : cases) {
        ProviderErrorBody body;
        body.message = c.message;
        body.code = "code";
        // The error code and the wait of 3.0 seconds must come through the rewrite unchanged.
        const auto rewritten = XAIProvider::normalize(ProviderHTTP::Failure(c.status, body, 3.0));
        EXPECT_EQ(rewritten.status, c.expectedStatus) << c.message;
        EXPECT_EQ(rewritten.body.message, c.expectedMessage);
        EXPECT_EQ(rewritten.body.code, "code");
        EXPECT_EQ(rewritten.retryAfter, 3.0);
    }
    // A body without a message must be accepted too, and its 400 stays a 400.
    EXPECT_EQ(XAIProvider::normalize(ProviderHTTP::Failure(400, {}, std::nullopt)).status, 400);
}

// The name is matched with its case: the lower-case one is no reasoning model, while the same name
// in capitals is taken for one. The two results also differ in kind, an empty list of efforts
// against no list at all.
TEST(XAIProviderPlan, ReasoningByName) {
    const auto off = XAIProvider::plan("grok-4-fast-non-reasoning");
    EXPECT_EQ(off.reasoningEfforts, std::vector<std::string>{});
    EXPECT_FALSE(off.isReasoningModel);
    const auto on = XAIProvider::plan("GROK-4-FAST-NON-REASONING");
    EXPECT_FALSE(on.reasoningEfforts);
    EXPECT_TRUE(on.isReasoningModel);
    EXPECT_FALSE(on.acceptsSampling);
    EXPECT_FALSE(on.systemAsDeveloperMessage);
    EXPECT_EQ(on.stateFormat, "xai.reasoning");
}

// The request asks for high reasoning effort, but the model doesn't reason, so the adapter must
// leave the setting out instead of sending it and being refused.
TEST_F(XAIProviderTest, StreamsWithCostAndSendsNoReasoningToNonReasoningModels) {
    server.on("POST", "/v1/responses", {WireReply::events(fixture("responses/xai-cost.sse"))});
    GenerationRequest request{.model = ModelRef(ProviderKind::xAI, "grok-4-fast-non-reasoning"),
                              .parameters = {}};
    request.messages = {PromptMessage::user("Answer?")};
    request.parameters.reasoning = core::ReasoningEffort::high;
    const auto result = drained(provider().stream(request));
    ASSERT_FALSE(result.error) << result.error->message();
    // The usage event with the cost is third, at index 2, just before the completion.
    ASSERT_EQ(result.events.size(), 4U);
    EXPECT_DOUBLE_EQ(*result.events[2].as<E::Usage>()->usage.reportedCostUSD, 0.00015);
    EXPECT_EQ(result.events[3], E::messageCompleted(StopReason::endOfTurn));

    const auto sent = server.received().at(0);
    EXPECT_EQ(sent.path, "/v1/responses");
    EXPECT_EQ(sent.header("authorization"), "Bearer " + xAIKey);
    // Comparing the whole body, not single keys, also catches a stray "reasoning" or
    // "instructions".
    EXPECT_EQ(json(sent.body.c_str()),
              json(R"({"model":"grok-4-fast-non-reasoning","stream":true,"store":false,
                  "input":[{"role":"user","content":[{"type":"input_text","text":"Answer?"}]}]})"));
}

// The 400 might look like one to repair by resending. It is read as a key complaint first, so one
// request goes out and the echoed key is masked in the error.
TEST_F(XAIProviderTest, StreamKeyComplaintIsUnauthorized) {
    server.on("POST", "/v1/responses",
              {WireReply::json(
                  R"({"code":"x","error":"Incorrect API key provided: )" + xAIKey + R"("})", 400)});
    GenerationRequest request{.model = ModelRef(ProviderKind::xAI, "grok-4"), .parameters = {}};
    const auto result = drained(provider().stream(request));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error,
              ZorvaError::unauthorized("Incorrect API key provided: \u2022\u2022\u2022"));
    EXPECT_EQ(server.received().size(), 1U);
}

} // namespace xAIProviderTests
} // namespace
} // namespace zorva::providers
