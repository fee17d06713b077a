#include "ZorvaCore/Tests/StreamEventPrinting.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiStreamDecoder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorva::providers {
namespace {
namespace geminiDecoderTests {

using core::JSONValue;
using core::StopReason;
using core::StreamEvent;
using core::TokenUsage;
using core::ToolCall;
using core::ZorvaError;
using core::testing::json;

StreamEvent started(std::optional<std::string> id, std::optional<std::string> model = {}) {
    return StreamEvent::messageStarted(core::MessageStart{std::move(id), std::move(model), {}});
}

std::vector<StreamEvent> call(const std::string &id, const std::string &name, const char *args,
                              std::optional<JSONValue> state = {}) {
    return {StreamEvent::toolCallStarted(id, name), StreamEvent::toolCallDelta(id, args),
            StreamEvent::toolCallCompleted(ToolCall{id, name, json(args), std::move(state)})};
}

ZorvaError errorOf(GeminiStreamDecoder &decoder, std::string_view data) {
    try {
        (void)decoder.consume(data);
    } catch (const ZorvaError &error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << data;
    return ZorvaError::internalFailure("none");
}

TEST(GeminiStreamDecoder, DecodesTextThoughtsCallsAndEnd) {
    ThoughtSignatureStore store;
    GeminiStreamDecoder decoder("gemini-3-pro", store, "tag");
    EXPECT_TRUE(decoder.consume("  \t").empty());
    EXPECT_TRUE(decoder.consume("[DONE]").empty());

    EXPECT_EQ(decoder.consume(R"({"responseId":"R","modelVersion":"gemini-3-pro-001",
        "usageMetadata":{"promptTokenCount":10,"cachedContentTokenCount":4},
        "candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":""},
        {"text":"Hello"},{"inlineData":{}}]}}]})"),
              (std::vector<StreamEvent>{started("R", "gemini-3-pro-001"),
                                        StreamEvent::reasoningSummaryDelta("plan"),
                                        StreamEvent::textDelta("Hello")}));

    std::vector<StreamEvent> expected =
        call("gemini-call-R-tag-0", "search", R"({"q":"x"})",
             json(R"({"format":"gemini.thoughtSignature","payload":"sig"})"));
    const auto named = call("given", "fetch", "{}");
    const auto third = call("gemini-call-R-tag-2", "", "{}");
    expected.insert(expected.end(), named.begin(), named.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(decoder.consume(R"({"responseId":"other","candidates":[{"content":{"parts":[
        {"functionCall":{"name":"search","args":{"q":"x"}},"thoughtSignature":"sig"},
        {"functionCall":{"name":"fetch","id":"given","args":[1]}},
        {"functionCall":{}}]}}]})"),
              expected);
    EXPECT_EQ(store.signature("gemini-call-R-tag-0"), "sig");

    EXPECT_EQ(decoder.consume(R"({"usageMetadata":{"candidatesTokenCount":5,"thoughtsTokenCount":3},
        "candidates":[{"finishReason":"STOP"}]})"),
              (std::vector<StreamEvent>{StreamEvent::usage(TokenUsage(10, 8, 4, std::nullopt, 3)),
                                        StreamEvent::messageCompleted(StopReason::toolCalls)}));
    EXPECT_TRUE(decoder.finished());
    EXPECT_TRUE(
        decoder.consume(R"({"candidates":[{"content":{"parts":[{"text":"late"}]}}]})").empty());
}

TEST(GeminiStreamDecoder, InventedIdentifiersDifferBetweenAnswers) {
    ThoughtSignatureStore store;
    const char *chunk = R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]})";
    GeminiStreamDecoder first("m", store);
    GeminiStreamDecoder second("m", store);
    const auto a = first.consume(chunk);
    const auto b = second.consume(chunk);
    const auto idA = a.at(1).as<StreamEvent::ToolCallStarted>()->id;
    const auto idB = b.at(1).as<StreamEvent::ToolCallStarted>()->id;
    EXPECT_TRUE(idA.starts_with("gemini-call-r-")) << idA;
    EXPECT_TRUE(idA.ends_with("-0")) << idA;
    EXPECT_NE(idA, idB);
}

TEST(GeminiStreamDecoder, BlockedPromptEndsWithContentFilter) {
    ThoughtSignatureStore store;
    GeminiStreamDecoder blocked("m", store, "t");
    EXPECT_EQ(blocked.consume(R"({"promptFeedback":{"blockReason":"SAFETY"},
        "usageMetadata":{"promptTokenCount":3}})"),
              (std::vector<StreamEvent>{started(std::nullopt), StreamEvent::usage(TokenUsage(3)),
                                        StreamEvent::messageCompleted(StopReason::contentFilter)}));

    GeminiStreamDecoder withCandidates("m", store, "t");
    EXPECT_EQ(withCandidates.consume(R"({"promptFeedback":{"blockReason":"SAFETY"},
        "candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"),
              (std::vector<StreamEvent>{started(std::nullopt), StreamEvent::textDelta("ok")}));
    EXPECT_FALSE(withCandidates.finished());
}

TEST(GeminiStreamDecoder, FailsOnBadChunksErrorsAndUnusableCalls) {
    ThoughtSignatureStore store;
    GeminiStreamDecoder decoder("gemini-3-pro", store, "t");
    EXPECT_EQ(errorOf(decoder, R"({"candidates":[)"),
              ZorvaError::decoding("a stream chunk was not valid JSON"));
    EXPECT_EQ(errorOf(decoder, std::string(300, '[') + std::string(300, ']')),
              ZorvaError::decoding("a stream chunk was not valid JSON"));
    EXPECT_EQ(errorOf(decoder, R"({"error":{"message":"boom"}})"), ZorvaError::server(500, "boom"));
    EXPECT_EQ(errorOf(decoder, R"({"error":{"code":400,"message":"API key not valid.",
        "status":"INVALID_ARGUMENT"}})"),
              ZorvaError::unauthorized("API key not valid."));
    EXPECT_EQ(errorOf(decoder, R"({"error":{"code":429,"message":"Resource exhausted",
        "details":[{"retryDelay":"12s"}]}})"),
              ZorvaError::rateLimited(12.0, "Resource exhausted"));
    EXPECT_EQ(
        errorOf(decoder, R"({"candidates":[{"content":{"parts":[{"text":"x"}]},
        "finishReason":"MALFORMED_FUNCTION_CALL"}]})"),
        ZorvaError::protocolViolation("the model produced a tool call the provider could not use "
                                      "(malformed_function_call)"));
    EXPECT_FALSE(decoder.finished());
    EXPECT_TRUE(decoder.consume(R"({"error":null})").empty());
}

TEST(GeminiStreamDecoder, MapsFinishReasons) {
    const std::vector<std::pair<const char *, StopReason>> table{
        {"STOP", StopReason::endOfTurn},
        {"MAX_TOKENS", StopReason::maxTokens},
        {"SAFETY", StopReason::contentFilter},
        {"RECITATION", StopReason::contentFilter},
        {"BLOCKLIST", StopReason::contentFilter},
        {"PROHIBITED_CONTENT", StopReason::contentFilter},
        {"SPII", StopReason::contentFilter},
        {"LANGUAGE", StopReason::contentFilter},
        {"IMAGE_SAFETY", StopReason::contentFilter},
        {"IMAGE_PROHIBITED_CONTENT", StopReason::contentFilter},
        {"IMAGE_RECITATION", StopReason::contentFilter},
        {"stop", StopReason::unknown},
        {"OTHER", StopReason::unknown}};
    for (const auto &[reason, stop] : table)
        EXPECT_EQ(GeminiStreamDecoder::stopReason(reason, false), stop) << reason;
    EXPECT_EQ(GeminiStreamDecoder::stopReason("STOP", true), StopReason::toolCalls);
}

TEST(GeminiStreamDecoder, MergesUsageReports) {
    EXPECT_EQ(GeminiStreamDecoder::usage(nullptr), std::nullopt);
    const JSONValue notObject = json("[1]");
    EXPECT_EQ(GeminiStreamDecoder::usage(&notObject), std::nullopt);
    const JSONValue strings = json(R"({"promptTokenCount":"7","thoughtsTokenCount":2})");
    EXPECT_EQ(GeminiStreamDecoder::usage(&strings),
              TokenUsage(7, 2, std::nullopt, std::nullopt, 2));
    const JSONValue none = json(R"({})");
    EXPECT_EQ(GeminiStreamDecoder::usage(&none), TokenUsage());
}

TEST(GeminiNormalize, RewritesKeyAndBillingFailures) {
    ProviderHTTP::Failure invalidKey{400, {}, std::nullopt};
    invalidKey.body.code = "400 INVALID_ARGUMENT API_KEY_INVALID";
    EXPECT_EQ(GeminiProvider::normalize(invalidKey).status, 401);
    ProviderHTTP::Failure expired{400, {}, std::nullopt};
    expired.body.message = "API key expired. Please renew.";
    EXPECT_EQ(GeminiProvider::normalize(expired).status, 401);

    ProviderHTTP::Failure billing{429, {}, 30.0};
    billing.body.code = "429 RESOURCE_EXHAUSTED";
    billing.body.message = "Check your billing details";
    billing.body.param = "p";
    const auto rewritten = GeminiProvider::normalize(billing);
    EXPECT_EQ(rewritten.status, 429);
    EXPECT_EQ(rewritten.body.code, "RESOURCE_EXHAUSTED");
    EXPECT_EQ(rewritten.body.message, std::nullopt);
    EXPECT_EQ(rewritten.body.param, "p");
    EXPECT_EQ(rewritten.retryAfter, 30.0);

    billing.retryAfter = std::nullopt;
    EXPECT_EQ(GeminiProvider::normalize(billing).body, billing.body);
}

TEST(ThoughtSignatureStore, EvictsByFirstInsertion) {
    ThoughtSignatureStore store;
    store.store("a", "id-0");
    for (int index = 1; index < 512; ++index)
        store.store("s", "id-" + std::to_string(index));
    store.store("a2", "id-0"); // replaces, keeps its place
    EXPECT_EQ(store.signature("id-0"), "a2");
    store.store("s", "id-512");
    EXPECT_EQ(store.count(), 512u);
    EXPECT_EQ(store.signature("id-0"), std::nullopt);
    EXPECT_EQ(store.signature("id-1"), "s");
    EXPECT_EQ(store.signature("id-512"), "s");
}

TEST(ThoughtSignatureStore, SharedByConcurrentStreams) {
    ThoughtSignatureStore store;
    std::vector<std::jthread> streams;
    for (int stream = 0; stream < 4; ++stream)
        streams.emplace_back([&store, stream] {
            GeminiStreamDecoder decoder("m", store);
            for (int chunk = 0; chunk < 50; ++chunk) {
                const auto events = decoder.consume(
                    R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"},"thoughtSignature":"s)" +
                    std::to_string(stream) + R"("}]}}]})");
                const auto &id = events.back().as<StreamEvent::ToolCallCompleted>()->call.id;
                EXPECT_EQ(store.signature(id), "s" + std::to_string(stream));
            }
        });
    streams.clear();
    EXPECT_EQ(store.count(), 200u);
}

} // namespace geminiDecoderTests
} // namespace
} // namespace zorva::providers
