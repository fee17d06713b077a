#include "ProviderTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaProviders/KeyedChatCompletions/KeyedChatCompletions.hpp"
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace keyedChatCompletionsTests {

using core::JSONValue;
using core::ZorvaError;
using testsupport::failureOf;
using testsupport::fixture;
using testsupport::WireReply;
using testsupport::WireServer;

TEST(EffortFallback, ReadsTheAllowedLevelsAfterAMarker) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"reasoning_effort must be one of 'low', 'medium' or 'high'", {"low", "medium", "high"}},
        {"Supported values are: \"xhigh\".", {"xhigh"}},
        {"low, medium and high are levels", {}},
        // The tail runs from the marker that ends first to the end of the message.
        {"bad reasoning effort; valid values: none,max. Expected one of low",
         {"none", "low", "max"}},
    };
    for (const auto &[message, levels] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(EffortFallback::allowed(message), levels);
    }
}

TEST(EffortFallback, ChoosesTheNearestAllowedLevel) {
    using Levels = std::vector<std::string>;
    EXPECT_EQ(EffortFallback::nearest("medium", Levels{"low", "high"}), "high");
    EXPECT_EQ(EffortFallback::nearest("minimal", Levels{"low", "none"}), "low");
    EXPECT_EQ(EffortFallback::nearest("max", Levels{"none", "low", "medium"}), "medium");
    EXPECT_EQ(EffortFallback::nearest("HIGH", Levels{"bogus", "low"}), "low");
    EXPECT_EQ(EffortFallback::nearest("turbo", Levels{"low"}), std::nullopt);
    EXPECT_EQ(EffortFallback::nearest("high", Levels{"high"}), std::nullopt);
}

TEST(EffortFallback, AdjustsOnlyARejectedEffort) {
    const auto failure = [](std::int64_t status, std::string message) {
        return ProviderHTTP::Failure(
            status, {std::nullopt, std::move(message), std::nullopt, std::nullopt}, std::nullopt);
    };
    const auto body = JSONValue::object({{"model", "m"}, {"reasoning_effort", "medium"}});
    struct Case {
        std::string name;
        ProviderHTTP::Failure failure;
        JSONValue body;
        bool changed;
        JSONValue expected;
    };
    const std::vector<Case> cases{
        {"nearest", failure(400, "reasoning_effort must be one of low, high"), body, true,
         JSONValue::object({{"model", "m"}, {"reasoning_effort", "high"}})},
        {"no marker removes", failure(422, "reasoning_effort is not available"), body, true,
         JSONValue::object({{"model", "m"}})},
        {"other status", failure(429, "reasoning_effort must be one of low"), body, false, body},
        {"no effort in the body", failure(400, "reasoning effort invalid"),
         JSONValue::object({{"model", "m"}}), false, JSONValue::object({{"model", "m"}})},
        {"message about something else", failure(400, "temperature must be one of 0, 1"), body,
         false, body},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = c.body;
        EXPECT_EQ(EffortFallback::adjust(c.failure, changed), c.changed);
        EXPECT_EQ(changed, c.expected);
    }
}

TEST(ModelOwner, IsTheFirstOfTwoOrMorePieces) {
    EXPECT_EQ(modelOwner("meta-llama/Llama-3"), "meta-llama");
    EXPECT_EQ(modelOwner("a//b/c"), "a");
    EXPECT_EQ(modelOwner("solo"), std::nullopt);
    EXPECT_EQ(modelOwner("/solo"), std::nullopt);
    EXPECT_EQ(modelOwner(""), std::nullopt);
}

class KeyedChatCompletionsTest : public ::testing::Test {
protected:
    KeyedChatCompletions core(std::optional<std::string> key = "sk-keyed-0123456789") {
        server.start();
        ChatCompletionsDialect dialect = MistralProvider::dialect();
        return KeyedChatCompletions(
            core::ProviderKind::mistral,
            ProviderHTTP{core::ProviderKind::mistral, transport, nullptr}, [key] { return key; },
            core::URL::parse(server.url("/v1")).value(), dialect);
    }

    WireServer server;
    std::shared_ptr<core::URLSessionTransport> transport =
        std::make_shared<core::URLSessionTransport>();
};

TEST_F(KeyedChatCompletionsTest, ReadsModelEntriesInEveryAcceptedShape) {
    server.on("GET", "/v1/models",
              {WireReply::json(R"({"data":[{"id":"a"},{"id":"b"}]})"),
               WireReply::json(R"([{"id":"c"}])"), WireReply::json(R"({"data":{"id":"d"}})"),
               WireReply::json("<html>")});
    const auto keyed = core();
    EXPECT_EQ(keyed.modelEntries("k", {}).size(), 2U);
    EXPECT_EQ(keyed.modelEntries(std::nullopt, {}).size(), 1U);
    EXPECT_EQ(failureOf([&] { (void)keyed.modelEntries("k", {}); }),
              ZorvaError::decoding("the model list has no data array"));
    EXPECT_EQ(failureOf([&] { (void)keyed.modelEntries("k", {}); }),
              ZorvaError::decoding("the provider did not answer with JSON"));

    const auto sent = server.received();
    EXPECT_EQ(sent[0].header("authorization"), "Bearer k");
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    EXPECT_EQ(sent[1].header("authorization"), std::nullopt);
}

TEST_F(KeyedChatCompletionsTest, MapsRejectedListsWithoutTheKey) {
    const std::string key = "sk-keyed-0123456789";
    server.on(
        "GET", "/v1/models",
        {WireReply::json(R"({"detail":"Unauthorized key sk-keyed-0123456789"})", 401),
         WireReply::json("<!DOCTYPE html><html><body>Bad request</body></html>", 400),
         WireReply::json(R"({"object":"error","message":"Invalid model: x","type":"invalid_model",)"
                         R"("code":"1500"})",
                         400)});
    const auto keyed = core(key);
    EXPECT_EQ(failureOf([&] { (void)keyed.modelEntries(key, {}); }),
              ZorvaError::unauthorized("Unauthorized key " + std::string(Secrets::mask)));
    EXPECT_EQ(failureOf([&] { (void)keyed.modelEntries(key, {}); }),
              ZorvaError::invalidRequest("The provider rejected the request (HTTP 400)."));
    // The dialect's normalize turns the model code into a 404; without a model it stays general.
    EXPECT_EQ(failureOf([&] { (void)keyed.modelEntries(key, {}); }),
              ZorvaError::invalidRequest("Invalid model: x"));
}

TEST_F(KeyedChatCompletionsTest, AStreamWithoutAKeyEndsWithMissingCredential) {
    const auto keyed = core(std::nullopt);
    const core::GenerationRequest request{
        core::ModelRef(core::ProviderKind::mistral, "m"), std::nullopt, {}, {}};
    auto stream = keyed.stream(request);
    EXPECT_EQ(testsupport::drain(stream).error,
              ZorvaError::missingCredential(core::ProviderKind::mistral));
    EXPECT_EQ(testsupport::drainInPlace(keyed, request).error,
              ZorvaError::missingCredential(core::ProviderKind::mistral));
    EXPECT_TRUE(server.received().empty());
}

// The orchestrator's validator must accept exactly what the adapter yields.
TEST_F(KeyedChatCompletionsTest, StreamsThroughTheOrchestrator) {
    server.on("POST", "/v1/chat/completions",
              {WireReply::events(fixture("chat/thinking-chunks.sse"))});
    server.start();
    const auto keyed = std::make_shared<MistralProvider>(
        transport, [] { return std::optional<std::string>("sk-mistral-abcdef123456"); }, nullptr,
        core::URL::parse(server.url("/v1")).value());
    const core::InferenceOrchestrator orchestrator(
        0, [keyed](const core::ModelRef &, std::stop_token) { return keyed; });
    core::GenerationRequest request{
        core::ModelRef(core::ProviderKind::mistral, "magistral-medium-latest"),
        std::nullopt,
        {core::PromptMessage::user("2+2?")},
        {}};
    request.parameters.reasoning = core::ReasoningEffort::medium;
    request.parameters.seed = 3;
    auto stream = orchestrator.stream(request);
    const auto drained = testsupport::drain(stream);
    ASSERT_FALSE(drained.error);
    ASSERT_FALSE(drained.events.empty());
    EXPECT_EQ(drained.events.back(),
              core::StreamEvent::messageCompleted(core::StopReason::endOfTurn))
        << (drained.events.back().as<core::StreamEvent::Error>()
                ? drained.events.back().as<core::StreamEvent::Error>()->error.message()
                : "");
    EXPECT_EQ(drained.text(), "4");

    const auto body = JSONValue::parse(server.received().at(0).body).value();
    EXPECT_EQ(*body["reasoning_effort"], JSONValue("medium"));
    EXPECT_EQ(*body["random_seed"], JSONValue(3));
    EXPECT_EQ(body["seed"], nullptr);
    EXPECT_EQ(server.received().at(0).header("authorization"), "Bearer sk-mistral-abcdef123456");
}

} // namespace keyedChatCompletionsTests
} // namespace
} // namespace zorva::providers
