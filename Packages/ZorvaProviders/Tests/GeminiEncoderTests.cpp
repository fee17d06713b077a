#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace geminiEncoderTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::ReasoningEffort;
using core::ToolCall;
using core::testing::json;

GenerationRequest request(std::vector<PromptMessage> messages, std::string model = "gemini-3-pro") {
    GenerationRequest result{.model = ModelRef(ProviderKind::google, std::move(model)),
                             .parameters = {}};
    result.messages = std::move(messages);
    return result;
}

JSONValue encoded(const GenerationRequest &req, const ThoughtSignatureStore &store) {
    return JSONValue(GeminiProvider::body(req, store));
}

ProviderHTTP::Failure geminiFailure(int status, std::string message) {
    ProviderHTTP::Failure result{status, {}, std::nullopt};
    result.body.message = std::move(message);
    return result;
}

TEST(GeminiContents, MergesTurnsByRole) {
    ThoughtSignatureStore store;
    PromptMessage withImages = PromptMessage::user(
        "look", {core::ImageInput{{1, 2, 3}, "image/png"}, core::ImageInput{{4}, "image/jpeg"}});
    const auto contents = GeminiProvider::contents(
        {withImages, PromptMessage::assistant(""), PromptMessage::user("more"),
         PromptMessage::tool("a", "call-1", "search"),
         PromptMessage::tool("b", "gemini-call-r-x-1", "search"),
         PromptMessage::tool("c", "", "fetch", PromptMessage::ToolOutcome::error)},
        store);
    EXPECT_EQ(JSONValue(contents), json(R"([{"role":"user","parts":[
        {"inlineData":{"mimeType":"image/png","data":"AQID"}},
        {"inlineData":{"mimeType":"image/jpeg","data":"BA=="}},
        {"text":"look"},{"text":"more"},
        {"functionResponse":{"name":"search","response":{"result":"a"},"id":"call-1"}},
        {"functionResponse":{"name":"search","response":{"result":"b"}}},
        {"functionResponse":{"name":"fetch","response":{"error":"c"}}}]}])"));
}

TEST(GeminiContents, ChoosesSignaturePerCall) {
    ThoughtSignatureStore store;
    store.store("from-store", "call-b");
    store.store("ignored", "call-a");
    ToolCall fromState{"call-a", "f", json(R"({"q":1})"),
                       json(R"({"format":"gemini.thoughtSignature","payload":"from-state"})")};
    ToolCall fromStore{"call-b", "g", JSONValue("not an object"), std::nullopt};
    ToolCall none{"gemini-call-r-x-2", "h", JSONValue(JSONValue::Object{}), std::nullopt};
    const auto withKnown = GeminiProvider::contents(
        {PromptMessage::assistant("hi", {fromState, fromStore, none})}, store);
    EXPECT_EQ(JSONValue(withKnown), json(R"([{"role":"model","parts":[{"text":"hi"},
        {"functionCall":{"name":"f","args":{"q":1},"id":"call-a"},"thoughtSignature":"from-state"},
        {"functionCall":{"name":"g","args":{},"id":"call-b"},"thoughtSignature":"from-store"},
        {"functionCall":{"name":"h","args":{}}}]}])"));

    ToolCall first{"x1", "f", JSONValue(JSONValue::Object{}), std::nullopt};
    ToolCall second{"x2", "g", JSONValue(JSONValue::Object{}), std::nullopt};
    const auto unknown =
        GeminiProvider::contents({PromptMessage::assistant("", {first, second})}, store);
    EXPECT_EQ(JSONValue(unknown), json(R"([{"role":"model","parts":[
        {"functionCall":{"name":"f","args":{},"id":"x1"},"thoughtSignature":"skip_thought_signature_validator"},
        {"functionCall":{"name":"g","args":{},"id":"x2"}}]}])"));
}

TEST(GeminiBody, WritesSystemToolsAndConfiguration) {
    ThoughtSignatureStore store;
    GenerationRequest req = request({PromptMessage::user("hi")});
    req.system = "  be brief \n";
    req.tools = {core::ToolDefinition{"search", "Searches", json(R"({"type":"object"})")}};
    req.parameters.maxOutputTokens = 100;
    req.parameters.temperature = 0.5;
    req.parameters.topP = 0.9;
    req.parameters.seed = 7;
    req.parameters.topK = 3;
    req.parameters.repetitionPenalty = 1.1;
    req.parameters.contextLength = 1000;
    req.parameters.stop = {"a", "b", "c", "d", "e", "f"};
    EXPECT_EQ(encoded(req, store), json(R"({
        "contents":[{"role":"user","parts":[{"text":"hi"}]}],
        "systemInstruction":{"parts":[{"text":"be brief"}]},
        "tools":[{"functionDeclarations":[{"name":"search","description":"Searches",
                  "parametersJsonSchema":{"type":"object"}}]}],
        "generationConfig":{"maxOutputTokens":100,"temperature":0.5,"topP":0.9,"seed":7,
                            "stopSequences":["a","b","c","d","e"],
                            "thinkingConfig":{"includeThoughts":true}}})"));

    GenerationRequest plain = request({}, "learnlm-1");
    plain.system = " \n ";
    plain.parameters.reasoning = ReasoningEffort::high;
    EXPECT_EQ(encoded(plain, store), json(R"({"contents":[]})"));
}

struct ThinkingCase {
    const char *model;
    std::optional<ReasoningEffort> effort;
    const char *expected; // "" for none
};

class GeminiThinking : public ::testing::TestWithParam<ThinkingCase> {};

TEST_P(GeminiThinking, PicksBudgetOrLevel) {
    const ThinkingCase &c = GetParam();
    const auto config = GeminiProvider::thinkingConfig(c.effort, c.model);
    if (std::string_view(c.expected).empty())
        EXPECT_FALSE(config) << c.model;
    else
        EXPECT_EQ(config, json(c.expected)) << c.model;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeminiThinking,
    ::testing::Values(
        ThinkingCase{"gemini-2.5-pro", ReasoningEffort::off, R"({"thinkingBudget":128})"},
        ThinkingCase{"gemini-2.5-flash", ReasoningEffort::off, R"({"thinkingBudget":0})"},
        ThinkingCase{"GEMINI-2.0-flash", ReasoningEffort::low,
                     R"({"thinkingBudget":1024,"includeThoughts":true})"},
        ThinkingCase{"gemini-2.5-flash", ReasoningEffort::medium,
                     R"({"thinkingBudget":8192,"includeThoughts":true})"},
        ThinkingCase{"gemini-2.5-flash", ReasoningEffort::high,
                     R"({"thinkingBudget":24576,"includeThoughts":true})"},
        ThinkingCase{"gemini-3-pro", ReasoningEffort::off, R"({"thinkingLevel":"minimal"})"},
        ThinkingCase{"gemma-4", ReasoningEffort::medium,
                     R"({"thinkingLevel":"medium","includeThoughts":true})"},
        ThinkingCase{"Gemini-3-flash", std::nullopt, R"({"includeThoughts":true})"},
        ThinkingCase{"palm-2", ReasoningEffort::high, ""},
        ThinkingCase{"models/gemini-3", std::nullopt, ""}));

struct AdjustCase {
    const char *name;
    int status;
    const char *message;
    const char *config; // generationConfig before, or "" for none
    bool resend;
    const char *after; // generationConfig after, or "" for removed
};

class GeminiAdjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(GeminiAdjust, RepairsRejectedConfiguration) {
    const AdjustCase &c = GetParam();
    JSONValue::Object body{{"contents", JSONValue(JSONValue::Array{})}};
    if (*c.config != '\0')
        body.emplace("generationConfig", json(c.config));
    const JSONValue::Object before = body;
    EXPECT_EQ(GeminiProvider::adjust(geminiFailure(c.status, c.message), body), c.resend);
    if (!c.resend) {
        EXPECT_EQ(JSONValue(body), JSONValue(before));
        return;
    }
    const auto config = body.find("generationConfig");
    if (*c.after == '\0')
        EXPECT_EQ(config, body.end());
    else
        EXPECT_EQ(config->second, json(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeminiAdjust,
    ::testing::Values(
        AdjustCase{"minimalToLow", 400, "Thinking level MINIMAL is not supported",
                   R"({"thinkingConfig":{"thinkingLevel":"minimal"},"seed":1})", true,
                   R"({"thinkingConfig":{"thinkingLevel":"low"},"seed":1})"},
        AdjustCase{"lowRemoved", 400, "thinking level minimal not supported",
                   R"({"thinkingConfig":{"thinkingLevel":"low"},"seed":1})", true, R"({"seed":1})"},
        AdjustCase{"budgetRemovedEmptiesConfig", 400, "Thought budget invalid",
                   R"({"thinkingConfig":{"thinkingBudget":0}})", true, ""},
        AdjustCase{"seedInvalid", 400, "Invalid value for seed", R"({"seed":1,"temperature":0.5})",
                   true, R"({"temperature":0.5})"},
        AdjustCase{"seedWithoutPhrase", 400, "seed too large", R"({"seed":1})", false, ""},
        AdjustCase{"topPUnknownName", 400, "Unknown name \"topP\"", R"({"topP":0.5,"seed":1})",
                   true, R"({"seed":1})"},
        AdjustCase{"stopSequences", 400, "stop_sequences not supported",
                   R"({"stopSequences":["x"],"maxOutputTokens":5})", true,
                   R"({"maxOutputTokens":5})"},
        AdjustCase{"maxTokensKept", 400, "maxOutputTokens invalid", R"({"maxOutputTokens":5})",
                   false, ""},
        AdjustCase{"otherStatus", 429, "seed invalid", R"({"seed":1})", false, ""},
        AdjustCase{"noConfig", 400, "seed invalid", "", false, ""}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace geminiEncoderTests
} // namespace
} // namespace zorva::providers
