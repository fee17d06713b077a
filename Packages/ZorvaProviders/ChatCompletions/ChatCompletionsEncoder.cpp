/*
 * Turns a generation request into the JSON body of a streamed chat completion, and edits that body
 * after a rejection. The body is assembled in a fixed order: messages through the per-message
 * writer, then tools, sampling parameters, reasoning and routing, with the dialect's hook last.
 * Reasoning that the stream decoder stored on an assistant message's tool calls is written back
 * here in the shape the dialect names. Nothing is kept between calls: the body passed by reference
 * carries the effect of one repair into the next.
 */
#include "ZorvaProviders/ChatCompletions/ChatCompletionsEncoder.hpp"

#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"
#include "ZorvaProviders/ProviderSupport/UnsupportedParameter.hpp"

#include <algorithm>
#include <array>

namespace zorva::providers::ChatCompletionsEncoder {
namespace {

using core::JSONValue;
using core::PromptMessage;
using Replay = ChatCompletionsDialect::Replay;

// Stop sequences past this count are dropped: of six, the first four are sent.
constexpr std::size_t maximumStopSequences = 4;

std::string_view effortName(core::ReasoningEffort effort) {
    switch (effort) {
    case core::ReasoningEffort::off:
        return "none";
    case core::ReasoningEffort::low:
        return "low";
    case core::ReasoningEffort::medium:
        return "medium";
    case core::ReasoningEffort::high:
        return "high";
    }
    // Reached only by a value outside the enumeration.
    return "medium";
}

// Runs only when the request sets an effort. With effortField, off leaves the body without the
// field, which is the same body as a request that sets no effort at all.
void writeReasoning(JSONValue &body, ChatCompletionsDialect::Reasoning style,
                    core::ReasoningEffort effort) {
    using Style = ChatCompletionsDialect::Reasoning;
    switch (style) {
    case Style::object:
        body.set("reasoning", JSONValue::object({{"effort", effortName(effort)}}));
        break;
    case Style::effortField:
        if (effort != core::ReasoningEffort::off) {
            body.set("reasoning_effort", effortName(effort));
        }
        break;
    case Style::effortFieldWithNone:
        body.set("reasoning_effort", effortName(effort));
        break;
    case Style::managed:
        break;
    }
}

// Writes only what departs from the defaults, so a request without preferences carries neither
// "provider" nor "models".
void writeRouting(JSONValue &body, const core::GenerationRequest &request) {
    if (!request.routing || request.routing->isDefault()) {
        return;
    }
    const auto &routing = *request.routing;
    JSONValue provider(JSONValue::Object{});
    if (!routing.providerOrder.empty()) {
        JSONValue::Array order(routing.providerOrder.begin(), routing.providerOrder.end());
        provider.set("order", std::move(order));
    }
    if (!routing.allowFallbacks) {
        provider.set("allow_fallbacks", false);
    }
    if (routing.denyDataCollection) {
        provider.set("data_collection", "deny");
    }
    // The object stays empty when only fallback models were set; it is then left out.
    if (!provider.objectValue()->empty()) {
        body.set("provider", std::move(provider));
    }
    JSONValue::Array models;
    for (const auto &model : routing.fallbackModels) {
        // The requested model already stands in "model", so it is not repeated as its own
        // fallback: model a with fallbacks a and b sends just b.
        if (model != request.model.modelID) {
            models.emplace_back(model);
        }
    }
    if (!models.empty()) {
        body.set("models", std::move(models));
    }
}

// Without images the content is a plain string. With images it is an array of parts, the text
// first when there is some, then the images in message order.
JSONValue userContent(const PromptMessage &message) {
    if (message.images.empty()) {
        return message.text;
    }
    JSONValue::Array parts;
    if (!message.text.empty()) {
        parts.push_back(JSONValue::object({{"type", "text"}, {"text", message.text}}));
    }
    for (const auto &image : message.images) {
        const std::string_view prefix = ";base64,";
        std::string url;
        // Reserves the exact length, so the large string is allocated once: 5 for "data:", and
        // four characters for each started group of three bytes. Ten bytes of image need (10 + 2)
        // / 3 * 4 = 16 characters.
        url.reserve(5 + image.mimeType.size() + prefix.size() + (image.data.size() + 2) / 3 * 4);
        url += "data:";
        url += image.mimeType;
        url += prefix;
        url += core::base64::encode(image.data);
        // Built by moves: an initializer list would copy the encoded image twice.
        JSONValue location(JSONValue::Object{});
        location.set("url", std::move(url));
        JSONValue part = JSONValue::object({{"type", "image_url"}});
        part.set("image_url", std::move(location));
        parts.push_back(std::move(part));
    }
    return JSONValue(std::move(parts));
}

// Puts stored reasoning back on an assistant message. The payload is looked up on the tool calls
// by the dialect's format name. A payload whose JSON kind does not suit the replay style is
// skipped, and the message goes out without it.
void writeReplay(JSONValue &object, const PromptMessage &message, const Replay &replay) {
    const auto *format = replay.format();
    if (format == nullptr) {
        return;
    }
    const auto payload = ProviderState::payload(message.toolCalls, *format);
    if (!payload) {
        return;
    }
    if (const auto *field = replay.as<Replay::ReasoningField>()) {
        if (payload->stringValue() != nullptr) {
            object.set(field->field, *payload);
        }
    } else if (replay.as<Replay::ThinkingChunks>() != nullptr) {
        if (payload->stringValue() != nullptr) {
            JSONValue::Array content{JSONValue::object(
                {{"type", "thinking"},
                 {"thinking",
                  JSONValue::array({JSONValue::object({{"type", "text"}, {"text", *payload}})})}})};
            // This array replaces the "content" that wire() has already set, so the visible text
            // must be repeated after the thinking part or it would vanish from the history.
            if (!message.text.empty()) {
                content.push_back(JSONValue::object({{"type", "text"}, {"text", message.text}}));
            }
            object.set("content", std::move(content));
        }
    } else if (replay.as<Replay::ReasoningDetails>() != nullptr) {
        if (payload->arrayValue() != nullptr) {
            object.set("reasoning_details", *payload);
        }
    }
}

} // namespace

std::string argumentText(const JSONValue &arguments) {
    if (const auto *raw = ToolArguments::rawText(arguments)) {
        return *raw;
    }
    if (arguments.kind() == JSONValue::Kind::object) {
        return arguments.serialized(false);
    }
    // Anything that is neither raw text nor an object goes back as an empty object, so the field
    // still holds valid JSON.
    return "{}";
}

JSONValue wire(const PromptMessage &message, const Replay &replay) {
    switch (message.role) {
    case PromptMessage::Role::user: {
        JSONValue object = JSONValue::object({{"role", "user"}});
        object.set("content", userContent(message));
        return object;
    }
    case PromptMessage::Role::tool:
        // The wire object has no error flag, so a failed tool is marked in its text alone. A
        // missing call identifier becomes an empty string.
        return JSONValue::object(
            {{"role", "tool"},
             {"tool_call_id", message.toolCallID.value_or("")},
             {"content", message.toolIsError ? "Error: " + message.text : message.text}});
    case PromptMessage::Role::assistant:
        break;
    }
    JSONValue object = JSONValue::object({{"role", "assistant"}});
    // A message that only calls tools gets a null content. One with neither text nor calls gets an
    // empty string instead.
    if (message.text.empty() && !message.toolCalls.empty()) {
        object.set("content", nullptr);
    } else {
        object.set("content", message.text);
    }
    if (!message.toolCalls.empty()) {
        JSONValue::Array calls;
        calls.reserve(message.toolCalls.size());
        for (const auto &call : message.toolCalls) {
            calls.push_back(JSONValue::object(
                {{"id", call.id},
                 {"type", "function"},
                 {"function", JSONValue::object({{"name", call.name},
                                                 {"arguments", argumentText(call.arguments)}})}}));
        }
        object.set("tool_calls", std::move(calls));
        // Must follow the setting of "content", which thinking chunks overwrite. It sits inside
        // this branch because the replay payload travels on the tool calls: without calls there is
        // nowhere to read it from.
        writeReplay(object, message, replay);
    }
    return object;
}

JSONValue body(const core::GenerationRequest &request, const ChatCompletionsDialect &dialect) {
    JSONValue body = JSONValue::object({{"model", request.model.modelID}, {"stream", true}});

    JSONValue::Array messages;
    messages.reserve(request.messages.size() + 1);
    if (request.system) {
        // A system prompt of nothing but whitespace is left out, and any other is sent trimmed.
        const auto system = core::text::trimmed(*request.system);
        if (!system.empty()) {
            messages.push_back(JSONValue::object({{"role", "system"}, {"content", system}}));
        }
    }
    for (const auto &message : request.messages) {
        messages.push_back(wire(message, dialect.replay));
    }
    body.set("messages", std::move(messages));

    if (dialect.requestsUsage) {
        body.set("stream_options", JSONValue::object({{"include_usage", true}}));
    }
    if (!request.tools.empty()) {
        JSONValue::Array tools;
        tools.reserve(request.tools.size());
        for (const auto &tool : request.tools) {
            tools.push_back(JSONValue::object(
                {{"type", "function"},
                 {"function", JSONValue::object({{"name", tool.name},
                                                 {"description", tool.summary},
                                                 {"parameters", tool.parameters}})}}));
        }
        body.set("tools", std::move(tools));
    }
    const auto &parameters = request.parameters;
    if (parameters.maxOutputTokens) {
        body.set(dialect.maxTokensKey, *parameters.maxOutputTokens);
    }
    if (parameters.temperature) {
        body.set("temperature", *parameters.temperature);
    }
    if (parameters.topP) {
        body.set("top_p", *parameters.topP);
    }
    // Needs both a seed in the request and a dialect that names the key for it.
    if (parameters.seed && dialect.seedKey) {
        body.set(*dialect.seedKey, *parameters.seed);
    }
    if (!parameters.stop.empty()) {
        // The smaller of the two counts keeps the end iterator inside the list when fewer than
        // four sequences are given.
        const auto count = std::min(parameters.stop.size(), maximumStopSequences);
        body.set("stop", JSONValue::Array(parameters.stop.begin(),
                                          parameters.stop.begin() + static_cast<long>(count)));
    }
    if (parameters.reasoning) {
        writeReasoning(body, dialect.reasoning, *parameters.reasoning);
    }
    if (dialect.includesRouting) {
        writeRouting(body, request);
    }
    // Runs after every other field is in place, so the hook sees the finished body and what it
    // sets is not overwritten here.
    if (dialect.prepare) {
        dialect.prepare(request, body);
    }
    return body;
}

// Makes at most one repair per call, and the caller sends again after each true. Both repairs take
// a field out of the body, the first putting its value back under another key, so the same repair
// cannot repeat endlessly.
bool adjust(const ProviderHTTP::Failure &failure, JSONValue &body) {
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    if (failure.status == 400 && message.find("max_completion_tokens") != std::string::npos) {
        // When the body has no "max_tokens" there is nothing to rename, and the rejection goes on
        // to the general detection below.
        if (auto limit = body.remove("max_tokens")) {
            body.set("max_completion_tokens", std::move(*limit));
            return true;
        }
    }
    // Only fields the request can do without are listed. The model, messages, tools and token
    // limit are not dropped here.
    static constexpr std::array<std::string_view, 9> removable{
        "stream_options", "reasoning_effort", "reasoning", "thinking", "seed", "random_seed",
        "top_p",          "temperature",      "stop",
    };
    std::vector<UnsupportedParameter::Candidate> candidates;
    for (const auto key : removable) {
        // Only fields present in the body become candidates, so a detected one really is removed
        // and a resend differs from the rejected body.
        if (body[key] == nullptr) {
            continue;
        }
        UnsupportedParameter::Candidate candidate{std::string(key), {}};
        // A rejection may name the nested key instead of the outer one; either way the whole
        // "stream_options" object goes.
        if (key == "stream_options") {
            candidate.aliases.emplace_back("include_usage");
        }
        candidates.push_back(std::move(candidate));
    }
    if (const auto rejected = UnsupportedParameter::detect(failure, candidates)) {
        (void)body.remove(*rejected);
        return true;
    }
    return false;
}

} // namespace zorva::providers::ChatCompletionsEncoder
