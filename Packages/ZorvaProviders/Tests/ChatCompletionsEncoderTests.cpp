/*
 * Pins down how a generation request and a dialect become a chat-completions JSON body, and how
 * that body is repaired after a rejection. Small helpers build a bare request, a dialect and a
 * rejection; the tests vary one part at a time and compare the JSON that comes out. Whole bodies
 * go through the encoder's body call, single messages through wire, and adjust edits an existing
 * body in place and reports whether it changed anything. Most checks compare complete values, so
 * an unexpected extra key fails as surely as a missing one.
 */
#include "ZorvaProviders/ChatCompletions/ChatCompletionsEncoder.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace chatCompletionsEncoderTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::ReasoningEffort;
using core::ToolCall;
using Dialect = ChatCompletionsDialect;
using Replay = Dialect::Replay;

// The model id "m1" matters beyond being a placeholder: the routing test relies on it to see the
// request's own model dropped from the fallback list.
GenerationRequest requestFor(std::vector<PromptMessage> messages = {}) {
    GenerationRequest request{ModelRef(ProviderKind::mistral, "m1"), std::nullopt, {}, {}};
    request.messages = std::move(messages);
    return request;
}

// Names the seed key so that a seed can be written; fields not set here keep the dialect's
// defaults, and a test changes them on the returned copy.
Dialect dialect(Dialect::Reasoning reasoning = Dialect::Reasoning::effortField,
                Replay replay = Replay::none()) {
    Dialect d;
    d.reasoning = reasoning;
    d.replay = std::move(replay);
    d.seedKey = "seed";
    return d;
}

// Gives a null pointer when the key is absent, so a test can tell a missing key from one that
// holds JSON null. Dereference the result only where the key is expected to be there.
const JSONValue *member(const JSONValue &value, std::string_view key) {
    return value[key];
}

// Equality needs both the same case and the same texts: thinkingChunks("f") and
// reasoningDetails("f") carry the same text and still differ.
TEST(ChatCompletionsDialect, ComparesReplaysByCaseAndTexts) {
    EXPECT_EQ(Replay::none(), Replay::none());
    EXPECT_NE(Replay::reasoningField("f", "a"), Replay::reasoningField("f", "b"));
    EXPECT_EQ(Replay::thinkingChunks("f"), Replay::thinkingChunks("f"));
    EXPECT_NE(Replay::thinkingChunks("f"), Replay::reasoningDetails("f"));
    // A dialect without a normalize hook must hand the failure back with its status intact, which
    // the unusual 418 makes easy to see.
    const ProviderHTTP::Failure failure(418, {}, 2.0);
    EXPECT_EQ(Dialect{}.normalized(failure).status, 418);
}

// Each row picks a dialect style and an effort and states what the two possible keys must hold.
// Off is the telling case: effortField leaves the key out, effortFieldWithNone writes "none", and
// object writes {"effort":"none"}. Managed writes neither key, even for high.
TEST(ChatCompletionsEncoder, WritesReasoningAsTheDialectSays) {
    using R = Dialect::Reasoning;
    struct Case {
        R style;
        ReasoningEffort effort;
        // An empty optional here means the key must be missing from the body, not present with a
        // null value.
        std::optional<JSONValue> reasoning;
        std::optional<JSONValue> reasoningEffort;
    };
    const std::vector<Case> cases{
        {R::effortField, ReasoningEffort::off, std::nullopt, std::nullopt},
        {R::effortField, ReasoningEffort::low, std::nullopt, JSONValue("low")},
        {R::effortFieldWithNone, ReasoningEffort::off, std::nullopt, JSONValue("none")},
        {R::object, ReasoningEffort::off, JSONValue::object({{"effort", "none"}}), std::nullopt},
        {R::object, ReasoningEffort::high, JSONValue::object({{"effort", "high"}}), std::nullopt},
        {R::managed, ReasoningEffort::high, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // Packs both enum values into one number for the failure message: style 2 with effort 1
        // reads as 21. The digits stay separate as long as the effort values are below ten.
        SCOPED_TRACE(static_cast<int>(c.style) * 10 + static_cast<int>(c.effort));
        auto request = requestFor();
        request.parameters.reasoning = c.effort;
        const auto body = ChatCompletionsEncoder::body(request, dialect(c.style));
        const auto *reasoning = member(body, "reasoning");
        const auto *effort = member(body, "reasoning_effort");
        // Copies the member into an optional so that a missing key compares equal to an empty
        // expectation, and no null pointer is dereferenced.
        EXPECT_EQ(reasoning ? std::optional(*reasoning) : std::nullopt, c.reasoning);
        EXPECT_EQ(effort ? std::optional(*effort) : std::nullopt, c.reasoningEffort);
    }
    // An effort that was never set differs from off: the object style writes nothing at all here,
    // whereas off produced an explicit "none" above.
    EXPECT_EQ(member(ChatCompletionsEncoder::body(requestFor(), dialect(R::object)), "reasoning"),
              nullptr);
}

// Fills in nearly every parameter and compares the complete body, then changes the dialect and the
// request step by step. The same request and dialect are reused throughout, so the later checks
// depend on the earlier assignments.
TEST(ChatCompletionsEncoder, WritesTheStandardFields) {
    auto request = requestFor({PromptMessage::user("hi")});
    // The surrounding spaces and the newline must be trimmed, leaving "Be brief." as the first
    // message, ahead of the user's turn.
    request.system = "  Be brief.\n";
    request.parameters.maxOutputTokens = 256;
    request.parameters.temperature = 0.5;
    request.parameters.topP = 0.9;
    request.parameters.seed = 7;
    // Set on purpose although the expected body has no matching key: this dialect must leave it
    // out, and the full comparison would catch it. The session key below is treated the same way.
    request.parameters.topK = 40;
    // Six stop texts go in and the first four come out, in order; "e" and "f" are dropped rather
    // than causing an error.
    request.parameters.stop = {"a", "b", "c", "d", "e", "f"};
    request.tools = {{"lookup", "Finds things", JSONValue::object({{"type", "object"}})}};
    request.sessionKey = "s";
    auto d = dialect();
    d.requestsUsage = true;
    d.maxTokensKey = "max_completion_tokens";
    const auto body = ChatCompletionsEncoder::body(request, d);
    EXPECT_EQ(
        body,
        JSONValue::object({
            {"model", "m1"},
            {"stream", true},
            {"messages", JSONValue::array({
                             JSONValue::object({{"role", "system"}, {"content", "Be brief."}}),
                             JSONValue::object({{"role", "user"}, {"content", "hi"}}),
                         })},
            {"stream_options", JSONValue::object({{"include_usage", true}})},
            {"tools",
             JSONValue::array({JSONValue::object(
                 {{"type", "function"},
                  {"function", JSONValue::object(
                                   {{"name", "lookup"},
                                    {"description", "Finds things"},
                                    {"parameters", JSONValue::object({{"type", "object"}})}})}})})},
            {"max_completion_tokens", 256},
            {"temperature", 0.5},
            {"top_p", 0.9},
            {"seed", 7},
            {"stop", JSONValue::array({"a", "b", "c", "d"})},
        }));

    // Without a key name the seed has nowhere to go, so it is left out although the request still
    // carries 7.
    d.seedKey.reset();
    // Trimming leaves nothing, so no system message is written at all and the message count falls
    // from two to one.
    request.system = " \n ";
    const auto plain = ChatCompletionsEncoder::body(request, d);
    EXPECT_EQ(member(plain, "seed"), nullptr);
    EXPECT_EQ(member(plain, "messages")->arrayValue()->size(), 1U);

    // The hook receives the body by reference, and what it sets must survive into the returned
    // value.
    d.prepare = [](const GenerationRequest &, JSONValue &b) { b.set("extra", 1); };
    EXPECT_EQ(*member(ChatCompletionsEncoder::body(request, d), "extra"), JSONValue(1));
}

// Checks one message at a time through wire, with no replay, so each expected value is the message
// object alone. The rows cover empty text, images, the ways of writing call arguments, and failed
// tool results, which gain an "Error: " prefix.
TEST(ChatCompletionsEncoder, WritesEachRole) {
    // An object whose sole member is a "_raw" string stands for arguments that were not valid
    // JSON; the string goes back unchanged, without being quoted again.
    const ToolCall raw{"c1", "run", JSONValue::object({{"_raw", "not json"}}), std::nullopt};
    // With a second member beside it, "_raw" is an ordinary key, so the whole object is serialised
    // as it stands.
    const ToolCall rawAndMore{"c2", "run", JSONValue::object({{"_raw", "x"}, {"b", 1}}),
                              std::nullopt};
    // Arguments that are not an object cannot be sent as they are, so an array becomes the empty
    // object "{}".
    const ToolCall array{"c3", "run", JSONValue::array({1}), std::nullopt};
    // Two bytes are enough to show the base64 padding: 0x89 0x50 becomes "iVA=" in the data URL.
    const core::ImageInput image{{0x89, 0x50}, "image/png"};
    struct Case {
        std::string name;
        PromptMessage message;
        JSONValue expected;
    };
    // The shape of content depends on the message. User text alone stays a string, an image turns
    // it into an array, and empty text beside an image adds no text part. An assistant turn with
    // empty text sends null when it has calls but "" when it has none.
    const std::vector<Case> cases{
        {"user", PromptMessage::user(""), JSONValue::object({{"role", "user"}, {"content", ""}})},
        {"image only", PromptMessage::user("", {image}),
         JSONValue::object(
             {{"role", "user"},
              {"content", JSONValue::array({JSONValue::object(
                              {{"type", "image_url"},
                               {"image_url",
                                JSONValue::object({{"url", "data:image/png;base64,iVA="}})}})})}})},
        {"text and image", PromptMessage::user("look", {image}),
         JSONValue::object(
             {{"role", "user"},
              {"content",
               JSONValue::array(
                   {JSONValue::object({{"type", "text"}, {"text", "look"}}),
                    JSONValue::object(
                        {{"type", "image_url"},
                         {"image_url",
                          JSONValue::object({{"url", "data:image/png;base64,iVA="}})}})})}})},
        {"assistant without calls", PromptMessage::assistant(""),
         JSONValue::object({{"role", "assistant"}, {"content", ""}})},
        {"assistant with calls", PromptMessage::assistant("", {raw, rawAndMore, array}),
         JSONValue::object(
             {{"role", "assistant"},
              {"content", nullptr},
              {"tool_calls",
               JSONValue::array({
                   JSONValue::object(
                       {{"id", "c1"},
                        {"type", "function"},
                        {"function",
                         JSONValue::object({{"name", "run"}, {"arguments", "not json"}})}}),
                   JSONValue::object(
                       {{"id", "c2"},
                        {"type", "function"},
                        {"function", JSONValue::object({{"name", "run"},
                                                        {"arguments", R"({"_raw":"x","b":1})"}})}}),
                   JSONValue::object(
                       {{"id", "c3"},
                        {"type", "function"},
                        {"function", JSONValue::object({{"name", "run"}, {"arguments", "{}"}})}}),
               })}})},
        {"tool result", PromptMessage::tool("42", "c1", "run"),
         JSONValue::object({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "42"}})},
        {"failed tool result",
         PromptMessage::tool("boom", "c1", "run", PromptMessage::ToolOutcome::error),
         JSONValue::object({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "Error: boom"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatCompletionsEncoder::wire(c.message, Replay::none()), c.expected);
    }
}

// Provider state kept on a tool call must return in the form the dialect's replay asks for. The
// first replay argument is matched against the format name stored with the state; the payload's
// JSON kind has to fit as well.
TEST(ChatCompletionsEncoder, WritesReplayBackOnAssistantTurnsWithCalls) {
    // Builds calls that differ only in their state, so any difference in the output comes from the
    // replay.
    const auto call = [](std::optional<JSONValue> state) {
        return ToolCall{"c", "f", JSONValue::Object{}, std::move(state)};
    };
    const auto text = ProviderState::make("x.reasoning", "thought");
    const auto details =
        ProviderState::make("x.details", JSONValue::array({JSONValue::object({{"type", "t"}})}));
    // The payload sits on the second call.
    const auto withText = PromptMessage::assistant("answer", {call(std::nullopt), call(text)});

    // The text form copies the payload into the field named by the second argument, here
    // reasoning_content.
    auto wired = ChatCompletionsEncoder::wire(
        withText, Replay::reasoningField("x.reasoning", "reasoning_content"));
    EXPECT_EQ(*wired["reasoning_content"], JSONValue("thought"));

    // This form turns content from a plain string into an array, and the thinking chunk has to
    // come before the answer text.
    wired = ChatCompletionsEncoder::wire(withText, Replay::thinkingChunks("x.reasoning"));
    EXPECT_EQ(*wired["content"],
              JSONValue::array({JSONValue::object(
                                    {{"type", "thinking"},
                                     {"thinking", JSONValue::array({JSONValue::object(
                                                      {{"type", "text"}, {"text", "thought"}})})}}),
                                JSONValue::object({{"type", "text"}, {"text", "answer"}})}));

    // Details are already an array of objects, so they are passed through whole instead of being
    // wrapped or turned into text.
    wired = ChatCompletionsEncoder::wire(PromptMessage::assistant("", {call(details)}),
                                         Replay::reasoningDetails("x.details"));
    EXPECT_EQ(*wired["reasoning_details"], JSONValue::array({JSONValue::object({{"type", "t"}})}));

    // A payload of the wrong kind, another format, or a turn without calls: untouched.
    wired = ChatCompletionsEncoder::wire(PromptMessage::assistant("", {call(details)}),
                                         Replay::reasoningField("x.details", "reasoning_content"));
    // The format name matches here, but the payload is an array where a text field needs a string,
    // so the key is left out.
    EXPECT_EQ(wired["reasoning_content"], nullptr);
    // Now the payload is a usable string, but it is stored under "x.reasoning" while the replay
    // asks for "other".
    wired = ChatCompletionsEncoder::wire(withText,
                                         Replay::reasoningField("other", "reasoning_content"));
    EXPECT_EQ(wired["reasoning_content"], nullptr);
}

// Routing needs both a dialect that includes it and preferences that say something. The steps go
// from empty preferences to full ones, then to ones that amount to the defaults, and finally to a
// dialect that has routing switched off.
TEST(ChatCompletionsEncoder, WritesRoutingOnlyWhenItApplies) {
    auto request = requestFor();
    auto d = dialect();
    d.includesRouting = true;
    // Default preferences must not produce an empty provider object.
    request.routing = core::RoutingPreferences{};
    EXPECT_EQ(member(ChatCompletionsEncoder::body(request, d), "provider"), nullptr);

    // All parts show up in the body: the order is kept, fallbacks are refused, and the data
    // setting becomes "deny". The list of m1 and m2 shrinks to m2 because m1 is already the
    // request's model.
    request.routing = core::RoutingPreferences{{"a", "b"}, false, true, {"m1", "m2"}};
    auto body = ChatCompletionsEncoder::body(request, d);
    EXPECT_EQ(*member(body, "provider"), JSONValue::object({{"order", JSONValue::array({"a", "b"})},
                                                            {"allow_fallbacks", false},
                                                            {"data_collection", "deny"}}));
    EXPECT_EQ(*member(body, "models"), JSONValue::array({"m2"}));

    // Allowing fallbacks and not denying data collection add no keys, and a list holding just the
    // request's own model becomes empty, so both members disappear.
    request.routing = core::RoutingPreferences{{}, true, false, {"m1"}};
    body = ChatCompletionsEncoder::body(request, d);
    EXPECT_EQ(member(body, "provider"), nullptr);
    EXPECT_EQ(member(body, "models"), nullptr);

    // These preferences would write both keys if the dialect allowed it, so their absence is due
    // to the flag alone.
    d.includesRouting = false;
    request.routing = core::RoutingPreferences{{"a"}, false, true, {"m2"}};
    body = ChatCompletionsEncoder::body(request, d);
    EXPECT_EQ(member(body, "provider"), nullptr);
    EXPECT_EQ(member(body, "models"), nullptr);
}

// Fills only the message and the parameter name of the error body, the two parts the repair cases
// vary besides the status.
ProviderHTTP::Failure rejection(std::int64_t status, std::string message,
                                std::optional<std::string> param = std::nullopt) {
    return ProviderHTTP::Failure(
        status, {std::nullopt, std::move(message), std::move(param), std::nullopt}, std::nullopt);
}

// Every row gives a body and a failure, then states both the returned flag and the resulting body.
// The expected bodies are derived from one base, so a row differs from its input by exactly the
// intended key.
TEST(ChatCompletionsEncoder, AdjustsARejectedBody) {
    const auto base =
        JSONValue::object({{"model", "m"},
                           {"max_tokens", 5},
                           {"seed", 1},
                           {"stream_options", JSONValue::object({{"include_usage", true}})}});
    struct Case {
        std::string name;
        JSONValue body;
        ProviderHTTP::Failure failure;
        bool changed;
        JSONValue expected;
    };
    auto renamed = base;
    // Remove returns the value it took out, so the limit of 5 moves to the new key unchanged.
    // Dereferencing is fine because base holds max_tokens.
    renamed.set("max_completion_tokens", *renamed.remove("max_tokens"));
    auto withoutUsage = base;
    (void)withoutUsage.remove("stream_options");
    auto withoutSeed = base;
    (void)withoutSeed.remove("seed");
    auto noLimit = base;
    (void)noLimit.remove("max_tokens");
    auto noLimitNoSeed = noLimit;
    (void)noLimitNoSeed.remove("seed");
    // The rename needs status 400 and an existing max_tokens. Without that key, the same message
    // falls through to dropping the seed it also names. Naming include_usage removes the enclosing
    // stream_options, and a parameter given only in the param field counts too. The model is not
    // removed even when the message names it.
    const std::vector<Case> cases{
        {"rename", base, rejection(400, "Use 'max_completion_tokens' instead"), true, renamed},
        {"rename only on 400", base, rejection(422, "use max_completion_tokens"), false, base},
        {"rename falls through", noLimit,
         rejection(400, "max_completion_tokens: unsupported parameter 'seed'"), true,
         noLimitNoSeed},
        {"alias", base, rejection(400, "Unrecognized request argument: include_usage"), true,
         withoutUsage},
        {"param", base, rejection(422, "Extra inputs are not permitted", "seed"), true,
         withoutSeed},
        {"nothing removable", JSONValue::object({{"model", "m"}}),
         rejection(400, "unsupported parameter: model"), false,
         JSONValue::object({{"model", "m"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Adjust edits its argument, so it works on a copy; the table is const and must keep the
        // input as written.
        auto body = c.body;
        EXPECT_EQ(ChatCompletionsEncoder::adjust(c.failure, body), c.changed);
        // Checked for the false rows as well: a refusal to repair must leave the body exactly as
        // it was.
        EXPECT_EQ(body, c.expected);
    }
}

} // namespace chatCompletionsEncoderTests
} // namespace
} // namespace zorva::providers
