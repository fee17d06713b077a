/*
 * Checks how a generation request becomes the JSON body of a Responses API call, and how a body
 * the server has rejected is amended for another try. The helpers fill in a fixed model, plan and
 * tool name, so a test sets only what it is about. Body tests go through body(), item tests turn a
 * single message into input items, and the adjust tests change a body in place and look at the
 * returned flag. Expected values are mostly whole JSON documents, so an extra member fails a test
 * just as a missing one does.
 */
#include "ZorvaCore/Tests/TestJSON.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesEncoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace responsesEncoderTests {

using core::GenerationRequest;
using core::JSONValue;
using core::ModelRef;
using core::PromptMessage;
using core::ProviderKind;
using core::ReasoningEffort;
using core::testing::json;

const char *const reasoningFormat = "openai.reasoning";

// The plan's state format is the same one reasoningState() uses by default, so such state counts
// as the provider's own and is replayed. The other fields keep their defaults.
ResponsesModelPlan plainPlan() {
    ResponsesModelPlan plan;
    plan.stateFormat = reasoningFormat;
    return plan;
}

GenerationRequest request(std::vector<PromptMessage> messages = {}) {
    GenerationRequest request{.model = ModelRef(ProviderKind::openAI, "gpt-test"),
                              .parameters = {}};
    request.messages = std::move(messages);
    return request;
}

JSONValue bodyOf(const GenerationRequest &request, const ResponsesModelPlan &plan = plainPlan()) {
    return ResponsesEncoder::body(request, plan);
}

// Leaving state out gives a call that has no reasoning to replay.
core::ToolCall call(const char *id, JSONValue arguments, std::optional<JSONValue> state = {}) {
    return core::ToolCall{id, "lookup", std::move(arguments), std::move(state)};
}

// Builds the stored state of a call. Its payload also holds an item of type "message", which the
// encoder has to leave out: the replay test expects only what reasoningItem() builds for the same
// id.
JSONValue reasoningState(const char *itemID, const char *stateFormat = reasoningFormat) {
    return JSONValue::object(
        {{"format", stateFormat},
         {"payload",
          JSONValue::array({JSONValue::object({{"type", "reasoning"},
                                               {"id", itemID},
                                               {"summary", JSONValue::Array{}},
                                               {"encrypted_content", "enc"}}),
                            JSONValue::object({{"type", "message"}, {"id", "dropped"}})})}});
}

JSONValue reasoningItem(const char *itemID) {
    return JSONValue::object({{"type", "reasoning"},
                              {"id", itemID},
                              {"summary", JSONValue::Array{}},
                              {"encrypted_content", "enc"}});
}

TEST(ResponsesEncoderBody, FixedMembersAndParameters) {
    auto r = request({PromptMessage::user("Hi")});
    // System text is trimmed at both ends before it is sent, so this arrives as "Be brief.".
    r.system = "  Be brief.\n";
    r.parameters.maxOutputTokens = 256;
    r.parameters.temperature = 0.5;
    r.parameters.topP = 0.9;
    // The seed, the stop list, topK and the session key are set on purpose although the expected
    // body has none of them: under this plan the encoder leaves them out without failing.
    r.parameters.seed = 7;
    r.parameters.stop = {"END"};
    r.parameters.topK = 4;
    r.sessionKey = "s";
    r.tools = {core::ToolDefinition{"lookup", "Looks up", json(R"({"type":"object"})")}};
    EXPECT_EQ(bodyOf(r), json(R"({
        "model": "gpt-test", "stream": true, "store": false,
        "instructions": "Be brief.",
        "input": [{"role": "user", "content": [{"type": "input_text", "text": "Hi"}]}],
        "tools": [{"type": "function", "name": "lookup", "description": "Looks up",
                   "parameters": {"type": "object"}, "strict": false}],
        "max_output_tokens": 256, "temperature": 0.5, "top_p": 0.9})"));
}

TEST(ResponsesEncoderBody, SystemTextPlacement) {
    auto r = request();
    // Whitespace alone counts as no system text, so no instructions member appears. The input
    // member is still sent, as an empty array.
    r.system = " \n\t ";
    EXPECT_EQ(bodyOf(r), json(R"({"model":"gpt-test","stream":true,"store":false,"input":[]})"));

    r.system = "  Rules  ";
    auto plan = plainPlan();
    // With this flag the trimmed text leaves "instructions" and becomes an input item, whose
    // content is a plain string and not a list of parts as in a user turn.
    plan.systemAsDeveloperMessage = true;
    EXPECT_EQ(bodyOf(r, plan), json(R"({"model":"gpt-test","stream":true,"store":false,
        "input":[{"role":"developer","content":"Rules"}]})"));
}

TEST(ResponsesEncoderBody, SamplingFollowsThePlan) {
    auto r = request();
    r.parameters.temperature = 1.0;
    r.parameters.topP = 0.5;
    auto plan = plainPlan();
    // An unset acceptsSampling counts as a yes; only an explicit false holds back temperature and
    // top_p, and it holds back both.
    for (const auto &[accepts, sent] : std::vector<std::pair<std::optional<bool>, bool>>{
             {std::nullopt, true}, {true, true}, {false, false}}) {
        plan.acceptsSampling = accepts;
        const auto body = ResponsesEncoder::body(r, plan);
        EXPECT_EQ(body["temperature"] != nullptr, sent);
        EXPECT_EQ(body["top_p"] != nullptr, sent);
    }
}

TEST(ResponsesEncoderItems, UserParts) {
    // The bytes 01 02 03 are "AQID" in base64, which is the text expected in the data URL below.
    core::ImageInput image{{0x01, 0x02, 0x03}, "image/png"};
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(PromptMessage::user("", {image}), reasoningFormat)),
              json(R"([{"role":"user","content":[
                  {"type":"input_image","image_url":"data:image/png;base64,AQID","detail":"auto"}]}])"));
    // A turn without image and text still gets one empty text part, so its content list is not
    // empty. In the case above, where an image is present, the empty text is dropped instead.
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(PromptMessage::user(""), reasoningFormat)),
              json(R"([{"role":"user","content":[{"type":"input_text","text":""}]}])"));
    // The image goes before the text, and user text keeps its outer spaces, unlike system text.
    EXPECT_EQ(
        JSONValue(ResponsesEncoder::items(PromptMessage::user(" x ", {image}), reasoningFormat)),
        json(R"([{"role":"user","content":[
                  {"type":"input_image","image_url":"data:image/png;base64,AQID","detail":"auto"},
                  {"type":"input_text","text":" x "}]}])"));
}

TEST(ResponsesEncoderItems, AssistantTurnReplaysReasoningBeforeEachCall) {
    // The two calls cover both forms of arguments. An object is serialized with its keys sorted,
    // so {"b":1,"a":2} is sent as {"a":2,"b":1}; an object whose only member is "_raw" stands for
    // text that was not valid JSON, and that text is sent as it is.
    const auto message = PromptMessage::assistant(
        "Checking.", {call("c1", json(R"({"b":1,"a":2})"), reasoningState("rs_1")),
                      call("c2", json(R"({"_raw":"a=1"})"), reasoningState("rs_2"))});
    // Order is part of the check: the first call's reasoning goes ahead of the assistant text, and
    // the second call's reasoning stands directly before its own call.
    const auto expected = JSONValue::array(
        {reasoningItem("rs_1"), json(R"({"role":"assistant","content":"Checking."})"),
         json(R"({"type":"function_call","call_id":"c1","name":"lookup",
                  "arguments":"{\"a\":2,\"b\":1}"})"),
         reasoningItem("rs_2"),
         json(R"({"type":"function_call","call_id":"c2","name":"lookup","arguments":"a=1"})")});
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(message, reasoningFormat)), expected);
}

TEST(ResponsesEncoderItems, AssistantEdgeCases) {
    // A turn with neither text nor calls yields no item at all, not an empty assistant message.
    EXPECT_TRUE(ResponsesEncoder::items(PromptMessage::assistant(""), reasoningFormat).empty());
    // Another vendor's state replays nothing; arguments that are no object go as "{}".
    const auto message = PromptMessage::assistant(
        "", {call("c1", json("[1]"), reasoningState("rs_1", "xai.reasoning")),
             call("c2", json(R"({"_raw":"x","other":1})"))});
    // In the second call "_raw" has a neighbour, so the object is taken as ordinary arguments and
    // serialized whole; only a lone "_raw" is unwrapped.
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(message, reasoningFormat)), json(R"([
        {"type":"function_call","call_id":"c1","name":"lookup","arguments":"{}"},
        {"type":"function_call","call_id":"c2","name":"lookup",
         "arguments":"{\"_raw\":\"x\",\"other\":1}"}])"));
}

TEST(ResponsesEncoderItems, ToolResults) {
    auto result = PromptMessage::tool("boom", "c1", "lookup", PromptMessage::ToolOutcome::error);
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(result, reasoningFormat)),
              json(R"([{"type":"function_call_output","call_id":"c1","output":"Error: boom"}])"));
    // A missing call id is sent as an empty string and the item is kept. Clearing the error flag
    // is enough to remove the "Error: " prefix.
    result.toolCallID.reset();
    result.toolIsError = false;
    EXPECT_EQ(JSONValue(ResponsesEncoder::items(result, reasoningFormat)),
              json(R"([{"type":"function_call_output","call_id":"","output":"boom"}])"));
}

// Checks how the wanted effort is fitted to the efforts a model allows. Without a list the wish is
// sent as it is, with "off" written as "none" and no summary asked for. With a list, "off" becomes
// the lowest entry, so {"high","xhigh"} gives "high", and a wish above the list falls to its top,
// so "high" with {"low","medium"} gives "medium".
TEST(ResponsesEncoderReasoning, EffortTable) {
    using Efforts = std::optional<std::vector<std::string>>;
    struct Case {
        std::optional<ReasoningEffort> effort;
        Efforts allowed;
        bool reasoningModel;
        const char *expected; // "" for none
    };
    // An empty list is not the same as no list: it suppresses the reasoning object even for a
    // reasoning model. When no effort is asked for, a reasoning model still gets the summary
    // request and another model gets nothing.
    const std::vector<Case> cases{
        {ReasoningEffort::off, std::nullopt, false, R"({"effort":"none"})"},
        {ReasoningEffort::off, Efforts({"low", "medium", "high"}), false,
         R"({"effort":"low","summary":"auto"})"},
        {ReasoningEffort::off, Efforts({"minimal", "low"}), false,
         R"({"effort":"minimal","summary":"auto"})"},
        {ReasoningEffort::off, Efforts({"high", "xhigh"}), false,
         R"({"effort":"high","summary":"auto"})"},
        {ReasoningEffort::high, Efforts({"low", "medium"}), false,
         R"({"effort":"medium","summary":"auto"})"},
        {ReasoningEffort::high, Efforts({"low"}), false, R"({"effort":"low","summary":"auto"})"},
        {ReasoningEffort::medium, std::nullopt, false, R"({"effort":"medium","summary":"auto"})"},
        {ReasoningEffort::high, Efforts(std::vector<std::string>{}), true, ""},
        {std::nullopt, std::nullopt, true, R"({"summary":"auto"})"},
        {std::nullopt, std::nullopt, false, ""},
    };
    for (const auto &c : cases) {
        auto plan = plainPlan();
        plan.reasoningEfforts = c.allowed;
        plan.isReasoningModel = c.reasoningModel;
        const auto object = ResponsesEncoder::reasoning(c.effort, plan);
        if (*c.expected == '\0') {
            // The streamed text is evaluated only when the expectation fails, which is when object
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(object) << object->serialized();
        } else {
            EXPECT_EQ(object, json(c.expected)) << c.expected;
        }
    }
}

// The param argument is the field name the server may give beside its message. When it is left
// out, adjust() has only the message text to find the parameter in.
ProviderHTTP::Failure responsesFailure(int status, const char *message,
                                       const char *param = nullptr) {
    ProviderErrorBody body;
    body.message = message;
    if (param) {
        body.param = param;
    }
    return ProviderHTTP::Failure{status, body, std::nullopt};
}

JSONValue objectOf(const char *text) {
    return json(text);
}

// One body goes through three failures in a row. The first removes the reasoning item and leaves
// temperature alone; the same failure again finds nothing to remove and returns false, so it
// cannot cause endless resends; the third removes temperature.
TEST(ResponsesEncoderAdjust, StaleReasoningItemsAreDropped) {
    auto body = objectOf(R"({"model":"m","temperature":1,"input":[
        {"type":"reasoning","encrypted_content":"x"},{"role":"user","content":"hi"}]})");
    EXPECT_TRUE(ResponsesEncoder::adjust(
        responsesFailure(400, "The encrypted content could not be verified."), body));
    EXPECT_EQ(JSONValue(body),
              json(R"({"model":"m","temperature":1,"input":[{"role":"user","content":"hi"}]})"));

    // Without reasoning items the same failure falls through to the parameter rule.
    EXPECT_FALSE(ResponsesEncoder::adjust(
        responsesFailure(400, "The encrypted content could not be verified."), body));
    // No param is given here, so the name has to come from the quoted word in the message.
    EXPECT_TRUE(ResponsesEncoder::adjust(
        responsesFailure(400,
                         "Unsupported parameter: 'temperature' is not supported with this model."),
        body));
    EXPECT_EQ(JSONValue(body), json(R"({"model":"m","input":[{"role":"user","content":"hi"}]})"));
}

TEST(ResponsesEncoderAdjust, ParameterRepairs) {
    struct Case {
        const char *body;
        ProviderHTTP::Failure failure;
        bool resend;
        const char *after;
    };
    // A rejected summary loses only that member, while a rejected effort "none" is raised to "low"
    // and gains a summary. Rejected instructions move to the front of the input as a system
    // message; without an input array there is nowhere to put them, so the body stays as it was.
    // The last three rows show what removing top_p takes: status 400 and a message saying it is
    // not supported, where the spelling "topP" also counts.
    const std::vector<Case> cases{
        {R"({"input":[],"reasoning":{"effort":"high","summary":"auto"}})",
         responsesFailure(400, "Unsupported parameter: reasoning.summary", "reasoning.summary"),
         true, R"({"input":[],"reasoning":{"effort":"high"}})"},
        {R"({"input":[],"reasoning":{"effort":"none"}})",
         responsesFailure(400, "Unsupported value: 'none' is not supported", "reasoning.effort"),
         true, R"({"input":[],"reasoning":{"effort":"low","summary":"auto"}})"},
        {R"({"input":[],"reasoning":{"summary":"auto"}})",
         responsesFailure(400, "Unsupported parameter: 'reasoning'", "reasoning"), true,
         R"({"input":[]})"},
        {R"({"input":[{"role":"user"}],"instructions":"Rules"})",
         responsesFailure(400, "Unsupported parameter: instructions", "instructions"), true,
         R"({"input":[{"role":"system","content":"Rules"},{"role":"user"}]})"},
        {R"({"instructions":"Rules"})",
         responsesFailure(400, "Unsupported parameter: instructions", "instructions"), false,
         R"({"instructions":"Rules"})"},
        {R"({"input":[],"top_p":1})", responsesFailure(400, "topP is not supported by this model"),
         true, R"({"input":[]})"},
        {R"({"input":[],"top_p":1})", responsesFailure(500, "top_p is not supported"), false,
         R"({"input":[],"top_p":1})"},
        {R"({"input":[],"top_p":1})", responsesFailure(400, "top_p is wrong"), false,
         R"({"input":[],"top_p":1})"},
    };
    for (const auto &c : cases) {
        auto body = objectOf(c.body);
        EXPECT_EQ(ResponsesEncoder::adjust(c.failure, body), c.resend) << c.body;
        // The body is compared in the refused cases too, because a false result must leave it
        // unchanged.
        EXPECT_EQ(JSONValue(body), json(c.after)) << c.body;
    }
}

} // namespace responsesEncoderTests
} // namespace
} // namespace zorva::providers
