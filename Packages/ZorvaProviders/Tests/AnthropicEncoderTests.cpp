/*
 * Checks the JSON bodies AnthropicProvider builds from a GenerationRequest and how it repairs one
 * the server rejected. Requests are encoded with body() or messages() and compared with JSON
 * literals or through single top-level members. Replayed thinking links the later tests: it
 * travels in a ToolCall's provider state, messages() turns it into content blocks,
 * replaysThinking() detects them, and adjust() edits the body in place. The model name picks the
 * form of thinking, so changing a name in a test changes what is expected.
 */
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace anthropicEncoderTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::ReasoningEffort;
using core::ToolCall;
using core::testing::json;

GenerationRequest request(std::string model, std::vector<PromptMessage> messages = {}) {
    GenerationRequest result{.model = ModelRef(ProviderKind::anthropic, std::move(model)),
                             .parameters = {}};
    result.messages = std::move(messages);
    return result;
}

// An absent key yields a null value, so a test can expect absence by comparing with JSONValue().
// The result refers into body or to the static, so with a temporary body it must be copied or used
// within the same expression.
const JSONValue &member(const JSONValue::Object &body, const char *key) {
    static const JSONValue missing;
    const auto found = body.find(key);
    return found != body.end() ? found->second : missing;
}

ProviderHTTP::Failure anthropicFailure(int status, std::string message) {
    ProviderHTTP::Failure result{status, {}, std::nullopt};
    result.body.message = std::move(message);
    return result;
}

// claude-opus-4-5: budget thinking, 64000 output tokens. claude-fable-5: adaptive, cannot be
// switched off. claude-opus-4-6: adaptive, off by default, no summary, disabled when off.
// claude-sonnet-5-5: adaptive, between tools when off.
struct ThinkingCase {
    const char *name;
    const char *model;
    // nullopt means the caller chose nothing, which differs from off: claude-opus-4-6 sends no
    // thinking member for the first and a disabled one for the second.
    std::optional<ReasoningEffort> effort;
    std::optional<std::int64_t> limit;
    const char *thinking; // "" for none
    const char *outputConfig;
    std::int64_t maxTokens;
};

class AnthropicThinking : public ::testing::TestWithParam<ThinkingCase> {};

TEST_P(AnthropicThinking, WritesFormLimitAndEffort) {
    const ThinkingCase &c = GetParam();
    GenerationRequest req = request(c.model, {PromptMessage::user("hi")});
    req.parameters.reasoning = c.effort;
    req.parameters.maxOutputTokens = c.limit;
    const auto body = AnthropicProvider::body(req);
    // The first character decides: an empty text is not parsed as JSON but stands for a null
    // value, which is what member() gives for a missing key.
    EXPECT_EQ(member(body, "thinking"), *c.thinking ? json(c.thinking) : JSONValue());
    EXPECT_EQ(member(body, "output_config"), *c.outputConfig ? json(c.outputConfig) : JSONValue());
    EXPECT_EQ(member(body, "max_tokens"), JSONValue(c.maxTokens));
}

// Budget rows add the budget to the answer limit and stop at the model's maximum: 2000 + 16000
// gives 18000, 60000 + 16000 would be 76000 and becomes 64000, and with no limit 16000 + 1024
// gives 17024. With neither limit nor budget, catalogued models send 16000 and the uncatalogued
// one 4096. claude-fable-5 cannot honour off, so it falls back to adaptive thinking at low effort.
INSTANTIATE_TEST_SUITE_P(
    Table, AnthropicThinking,
    ::testing::Values(
        ThinkingCase{"uncataloguedHigh", "claude-unknown", ReasoningEffort::high, std::nullopt,
                     R"({"type":"adaptive","display":"summarized"})", R"({"effort":"high"})", 4096},
        ThinkingCase{"uncataloguedOff", "claude-unknown", ReasoningEffort::off, 100000, "", "",
                     100000},
        ThinkingCase{"budgetHigh", "claude-opus-4-5", ReasoningEffort::high, 2000,
                     R"({"type":"enabled","budget_tokens":16000})", "", 18000},
        ThinkingCase{"budgetCapped", "claude-opus-4-5", ReasoningEffort::high, 60000,
                     R"({"type":"enabled","budget_tokens":16000})", "", 64000},
        ThinkingCase{"budgetLow", "claude-opus-4-5-20251101", ReasoningEffort::low, std::nullopt,
                     R"({"type":"enabled","budget_tokens":1024})", "", 17024},
        ThinkingCase{"budgetNone", "claude-opus-4-5", std::nullopt, std::nullopt, "", "", 16000},
        ThinkingCase{"unavailableOff", "claude-fable-5", ReasoningEffort::off, std::nullopt,
                     R"({"type":"adaptive","display":"summarized"})", R"({"effort":"low"})", 16000},
        ThinkingCase{"onByDefault", "claude-fable-5", std::nullopt, std::nullopt,
                     R"({"type":"adaptive","display":"summarized"})", "", 16000},
        ThinkingCase{"offByDefault", "claude-opus-4-6", std::nullopt, std::nullopt, "", "", 16000},
        ThinkingCase{"disabled", "claude-opus-4-6", ReasoningEffort::off, std::nullopt,
                     R"({"type":"disabled"})", "", 16000},
        ThinkingCase{"noSummary", "claude-opus-4-6", ReasoningEffort::medium, std::nullopt,
                     R"({"type":"adaptive"})", R"({"effort":"medium"})", 16000},
        ThinkingCase{"betweenTools", "claude-sonnet-5-5", ReasoningEffort::off, std::nullopt,
                     R"({"type":"between_tools"})", "", 16000}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AnthropicBody, WritesSystemToolsStopsAndNothingElse) {
    GenerationRequest req = request("claude-unknown", {PromptMessage::user("hi")});
    // System text of whitespace alone counts as none: the expected body has no system member.
    req.system = " \n";
    // Temperature and seed must not reach this body; the comparison covers the whole object, so an
    // extra member fails it.
    req.parameters.temperature = 0.3;
    req.parameters.seed = 4;
    // Six sequences go in and the first four come out, the empty one included, since it isn't
    // filtered before the cut.
    req.parameters.stop = {"a", "", "c", "d", "e", "f"};
    req.tools = {core::ToolDefinition{"search", "Finds", json(R"({"type":"object"})")}};
    EXPECT_EQ(JSONValue(AnthropicProvider::body(req)), json(R"({
        "model":"claude-unknown","stream":true,"max_tokens":4096,
        "messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],
        "tools":[{"name":"search","description":"Finds","input_schema":{"type":"object"},
                  "eager_input_streaming":true}],
        "stop_sequences":["a","","c","d"]})"));
}

TEST(AnthropicBody, MarksSystemForCachingFromTheEstimate) {
    // claude-opus-4-7 caches from 2048 estimated tokens of system text and tool descriptions.
    const core::ToolDefinition tool{"t", "summary", json(R"({"type":"object"})")};
    // Tools count towards the threshold with their summary and serialized schema; this sum must
    // mirror the provider's own, or the comparison below shifts by a few tokens.
    const std::int64_t tools = core::TokenEstimator::estimate(tool.summary) +
                               core::TokenEstimator::estimate(tool.parameters.serialized(false));
    // Without these flags the loop would also pass if the sizes missed the threshold; they prove
    // that it met an estimate of exactly 2048 and one below it.
    bool sawExactThreshold = false;
    bool sawBelow = false;
    for (std::size_t bytes = 7300; bytes < 7400; ++bytes) {
        GenerationRequest req = request("claude-opus-4-7");
        req.system = std::string(bytes, 'x');
        req.tools = {tool};
        const JSONValue system = member(AnthropicProvider::body(req), "system");
        const std::int64_t estimate = core::TokenEstimator::estimate(*req.system) + tools;
        const bool marked = (*system[std::int64_t{0}])["cache_control"] != nullptr;
        EXPECT_EQ(marked, estimate >= 2048) << bytes;
        sawExactThreshold = sawExactThreshold || estimate == 2048;
        sawBelow = sawBelow || estimate < 2048;
    }
    EXPECT_TRUE(sawExactThreshold && sawBelow);

    // No tools here, so the system text alone decides: 14000 bytes stay under the 4096 tokens used
    // for an uncatalogued model and 14800 reach them.
    GenerationRequest uncatalogued = request("claude-unknown");
    uncatalogued.system = std::string(14000, 'x'); // below 4096 estimated tokens
    const JSONValue system = member(AnthropicProvider::body(uncatalogued), "system");
    EXPECT_EQ((*system[std::int64_t{0}])["cache_control"], nullptr);
    uncatalogued.system = std::string(14800, 'x');
    EXPECT_NE((*member(AnthropicProvider::body(uncatalogued),
                       "system")[std::int64_t{0}])["cache_control"],
              nullptr);
}

TEST(AnthropicMessages, MergesRolesAndReplaysThinkingAfterTheLastUser) {
    // The text block shows that replay takes just the thinking kinds from a payload.
    const JSONValue state = json(R"({"format":"anthropic.thinking","payload":[
        {"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"dropped"}]})");
    // Its turn comes before the last user message, so its thinking is left out while the call
    // itself stays.
    const ToolCall old{"c0", "f", json(R"({"a":1})"), state};
    // A string is no input object, so these arguments go out as {}.
    const ToolCall first{"c1", "f", JSONValue("raw"), state};
    const ToolCall second{
        "c2", "g", json("{}"),
        json(
            R"({"format":"anthropic.thinking","payload":[{"type":"redacted_thinking","data":"r"}]})")};
    // The payload isn't an array, so nothing is replayed for this call, yet the call is still
    // sent.
    const ToolCall wrong{"c3", "h", json("{}"),
                         json(R"({"format":"anthropic.thinking","payload":"x"})")};
    // Neighbouring messages of one role share one entry, as r0 and "go" do, and the empty
    // assistant message adds nothing. Tool results travel as user content but don't count as the
    // last user message, so r1 and r2 don't stop the thinking before them from being replayed.
    const auto messages = AnthropicProvider::messages({
        PromptMessage::assistant("before", {old}),
        PromptMessage::tool("r0", "c0", "f"),
        PromptMessage::user("go", {core::ImageInput{{0xff}, "image/png"}}),
        PromptMessage::assistant("", {}),
        PromptMessage::assistant("calling", {first, second, wrong}),
        PromptMessage::tool("r1", "c1", "f"),
        PromptMessage::tool("r2", "", "g", PromptMessage::ToolOutcome::error),
    });
    // The first call's thinking leads the turn, ahead of the text, while the second call's block
    // sits right before its own tool_use. In a user entry results come first, then the image, then
    // the text. The byte 0xff is /w== in base64.
    EXPECT_EQ(JSONValue(messages), json(R"([
        {"role":"assistant","content":[{"type":"text","text":"before"},
            {"type":"tool_use","id":"c0","name":"f","input":{"a":1}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"c0","content":"r0"},
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"/w=="}},
            {"type":"text","text":"go"}]},
        {"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},
            {"type":"text","text":"calling"},
            {"type":"tool_use","id":"c1","name":"f","input":{}},
            {"type":"redacted_thinking","data":"r"},
            {"type":"tool_use","id":"c2","name":"g","input":{}},
            {"type":"tool_use","id":"c3","name":"h","input":{}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"r1"},
            {"type":"tool_result","tool_use_id":"","content":"r2","is_error":true}]}])"));
}

TEST(AnthropicBody, BindsReplayedThinkingToAdaptiveForms) {
    const ToolCall call{
        "c1", "f", json("{}"),
        json(
            R"({"format":"anthropic.thinking","payload":[{"type":"thinking","thinking":"t","signature":"s"}]})")};
    GenerationRequest req =
        request("claude-fable-5", {PromptMessage::user("go"), PromptMessage::assistant("", {call}),
                                   PromptMessage::tool("r", "c1", "f")});
    auto body = AnthropicProvider::body(req);
    EXPECT_TRUE(AnthropicProvider::replaysThinking(body));
    EXPECT_EQ(member(body, "thinking"), json(R"({"type":"adaptive","display":"summarized",
        "block_binding":{"prefix_mismatch_behavior":"drop_block"}})"));

    req.model.modelID = "claude-opus-4-5";
    // Thinking must be on for this check to mean something: without an effort claude-opus-4-5
    // sends no thinking member at all.
    req.parameters.reasoning = ReasoningEffort::low;
    EXPECT_EQ(member(AnthropicProvider::body(req), "thinking")["block_binding"], nullptr);
}

struct AdjustCase {
    const char *name;
    int status;
    const char *message;
    bool resend;
    const char *removed; // the top-level key that went, or the change checked below
};

class AnthropicAdjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AnthropicAdjust, RewritesRejectedBodies) {
    const AdjustCase &c = GetParam();
    const ToolCall call{
        "c1", "f", json("{}"),
        json(
            R"({"format":"anthropic.thinking","payload":[{"type":"thinking","thinking":"t","signature":"s"}]})")};
    GenerationRequest req = request(
        "claude-fable-5", {PromptMessage::user("go"), PromptMessage::assistant("", {call})});
    req.parameters.reasoning = ReasoningEffort::high;
    req.tools = {core::ToolDefinition{"f", "F", json("{}")}};
    auto body = AnthropicProvider::body(req);
    // adjust() edits the body in place, so the copy is needed to show that a refusal leaves it
    // untouched.
    const JSONValue before(body);
    EXPECT_EQ(AnthropicProvider::adjust(anthropicFailure(c.status, c.message), body), c.resend);
    const std::string_view removed = c.removed;
    if (!c.resend) {
        EXPECT_EQ(JSONValue(body), before);
    } else if (removed == "thinkingBlocks") {
        // The blocks and the block_binding that belongs to them go together, while thinking itself
        // stays on for the new attempt.
        EXPECT_FALSE(AnthropicProvider::replaysThinking(body));
        EXPECT_EQ(member(body, "thinking"), json(R"({"type":"adaptive","display":"summarized"})"));
    } else if (removed == "block_binding") {
        EXPECT_TRUE(AnthropicProvider::replaysThinking(body));
        EXPECT_EQ(member(body, "thinking")["block_binding"], nullptr);
    } else if (removed == "eager_input_streaming") {
        EXPECT_EQ(member(body, "tools"),
                  json(R"([{"name":"f","description":"F","input_schema":{}}])"));
    } else {
        EXPECT_EQ(body.count(std::string(removed)), 0u) << removed;
    }
}

// In these rows only status 400 leads to a rewrite: "display" with 413 or 422 changes nothing.
// Under 400 the message picks the part that goes: "display" costs the whole thinking member and
// "effort" the whole output_config.
INSTANTIATE_TEST_SUITE_P(
    Table, AnthropicAdjust,
    ::testing::Values(
        AdjustCase{"signature", 400, "Invalid SIGNATURE in thinking block", true, "thinkingBlocks"},
        AdjustCase{"backtickBlock", 400, "expected `thinking` block first", true, "thinkingBlocks"},
        AdjustCase{"binding", 400, "block_binding: unknown field", true, "block_binding"},
        AdjustCase{"display", 400, "display: extra inputs", true, "thinking"},
        AdjustCase{"effort", 400, "effort parameter unsupported", true, "output_config"},
        AdjustCase{"eager", 400, "tools.0.eager_input_streaming: unknown", true,
                   "eager_input_streaming"},
        AdjustCase{"unrelated", 400, "messages: too many", false, ""},
        AdjustCase{"status413", 413, "display", false, ""},
        AdjustCase{"status422", 422, "display", false, ""}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AnthropicStrip, LeavesABodyWithoutMessagesAlone) {
    // With no messages there are no blocks to strip, and the binding is then kept too rather than
    // removed on its own.
    JSONValue::Object body{{"thinking", json(R"({"type":"adaptive","block_binding":{}})")}};
    AnthropicProvider::stripThinkingBlocks(body);
    EXPECT_NE(member(body, "thinking")["block_binding"], nullptr);
}

} // namespace anthropicEncoderTests
} // namespace
} // namespace zorva::providers
