/*
 * Builds the JSON body of a Gemini generation request and edits it after the service has refused
 * it. The conversation becomes role-tagged lists of parts; system text, tool declarations and
 * generation settings follow, left out when there is nothing to send. A function call carries the
 * signature from its own state, else from the store that the stream decoder fills, else a fixed
 * placeholder if it comes first in its message. After a 400 answer, settings are looked up in
 * generationConfig by member name, so the names written while building and those searched for
 * while adjusting must stay the same.
 */
#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/ProviderSupport/MergedTurns.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::PromptMessage;
using core::ReasoningEffort;

namespace {

// Goes out on the first call of an assistant message when neither the call nor the store has a
// real signature.
constexpr std::string_view skipSignature = "skip_thought_signature_validator";
constexpr std::size_t maxStopSequences = 5;

// The stream decoder puts this prefix on identifiers it makes up for calls that arrived without
// one. The service did not issue them, so both part builders below leave them out of the request.
bool isInvented(std::string_view identifier) {
    return identifier.starts_with(GeminiProvider::inventedCallPrefix);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Reads the signature from the state the decoder attached to the call. A format tag other than
// GeminiProvider::signatureFormat, or a payload that is not a string, counts as no signature, so
// state in another format does not end up in the request.
std::optional<std::string> stateSignature(const core::ToolCall &call) {
    if (!call.providerState)
        return std::nullopt;
    const JSONValue *format = (*call.providerState)["format"];
    const JSONValue *payload = (*call.providerState)["payload"];
    if (format == nullptr || payload == nullptr || format->stringValue() == nullptr ||
        *format->stringValue() != GeminiProvider::signatureFormat ||
        payload->stringValue() == nullptr)
        return std::nullopt;
    return *payload->stringValue();
}

JSONValue functionCallPart(const core::ToolCall &call, std::size_t position,
                           const ThoughtSignatureStore &signatures) {
    // Arguments that are not a JSON object are replaced by an empty object, so args has the same
    // shape for every call.
    JSONValue::Object functionCall{{"name", call.name},
                                   {"args", call.arguments.objectValue() != nullptr
                                                ? call.arguments
                                                : JSONValue(JSONValue::Object{})}};
    if (!isInvented(call.id))
        functionCall.emplace("id", call.id);
    JSONValue::Object part{{"functionCall", JSONValue(std::move(functionCall))}};
    // The call's own state wins because it travels with the message, while the store lasts only as
    // long as the process and evicts old entries. With neither, only position 0 gets the
    // placeholder: of three unsigned calls the first carries it and the other two have no
    // thoughtSignature member.
    std::optional<std::string> signature = stateSignature(call);
    if (!signature)
        signature = signatures.signature(call.id);
    if (!signature && position == 0)
        signature = std::string(skipSignature);
    if (signature)
        part.emplace("thoughtSignature", std::move(*signature));
    return JSONValue(std::move(part));
}

// Built by moving, so the encoded bytes exist once.
JSONValue inlineData(const core::ImageInput &image) {
    JSONValue::Object data;
    data.emplace("mimeType", image.mimeType);
    data.emplace("data", core::base64::encode(image.data));
    JSONValue::Object part;
    part.emplace("inlineData", std::move(data));
    return JSONValue(std::move(part));
}

JSONValue functionResponsePart(const PromptMessage &message) {
    // The member name is what tells success from failure: the same text goes under "error" when
    // the tool failed and under "result" otherwise.
    JSONValue::Object response{{message.toolIsError ? "error" : "result", message.text}};
    JSONValue::Object functionResponse{{"name", message.toolName.value_or("")},
                                       {"response", JSONValue(std::move(response))}};
    // Must follow the same rule as functionCallPart. If an invented identifier were sent here, the
    // result would name an id that its call does not show.
    if (message.toolCallID && !message.toolCallID->empty() && !isInvented(*message.toolCallID))
        functionResponse.emplace("id", *message.toolCallID);
    return JSONValue::object({{"functionResponse", JSONValue(std::move(functionResponse))}});
}

} // namespace

// Only two roles are written, "user" and "model", so tool results go in as "user" turns. Within
// one user message the images come before the text, and within an assistant message the text comes
// before the calls.
JSONValue::Array GeminiProvider::contents(const std::vector<PromptMessage> &messages,
                                          const ThoughtSignatureStore &signatures) {
    MergedTurns turns("parts");
    for (const PromptMessage &message : messages) {
        JSONValue::Array parts;
        switch (message.role) {
        case PromptMessage::Role::user:
            for (const core::ImageInput &image : message.images)
                parts.push_back(inlineData(image));
            if (!message.text.empty())
                parts.push_back(JSONValue::object({{"text", message.text}}));
            turns.append("user", std::move(parts));
            break;
        case PromptMessage::Role::assistant:
            if (!message.text.empty())
                parts.push_back(JSONValue::object({{"text", message.text}}));
            // The position restarts at 0 for each assistant message, so each message with unsigned
            // calls gets its own placeholder.
            for (std::size_t position = 0; position < message.toolCalls.size(); ++position)
                parts.push_back(
                    functionCallPart(message.toolCalls[position], position, signatures));
            turns.append("model", std::move(parts));
            break;
        case PromptMessage::Role::tool:
            parts.push_back(functionResponsePart(message));
            turns.append("user", std::move(parts));
            break;
        }
    }
    return std::move(turns).take();
}

// Returns nothing for a model whose lowercased ID starts with neither "gemini-" nor "gemma-", and
// the request then has no thinkingConfig. Without an effort the depth is left to the service and
// only the thoughts are asked for.
std::optional<JSONValue> GeminiProvider::thinkingConfig(std::optional<ReasoningEffort> effort,
                                                        std::string_view modelID) {
    const std::string id = core::text::lowercased(modelID);
    if (!id.starts_with("gemini-") && !id.starts_with("gemma-"))
        return std::nullopt;
    if (!effort)
        return JSONValue::object({{"includeThoughts", true}});
    // These two generations take a token budget, the others a named level. Switched off,
    // "gemini-2.5-flash" gets a budget of 0 but "gemini-2.5-pro" gets 128, because its ID contains
    // "pro". Neither asks for thoughts to be included.
    if (contains(id, "gemini-2.5") || contains(id, "gemini-2.0")) {
        switch (*effort) {
        case ReasoningEffort::off:
            return JSONValue::object({{"thinkingBudget", contains(id, "pro") ? 128 : 0}});
        case ReasoningEffort::low:
            return JSONValue::object({{"thinkingBudget", 1024}, {"includeThoughts", true}});
        case ReasoningEffort::medium:
            return JSONValue::object({{"thinkingBudget", 8192}, {"includeThoughts", true}});
        case ReasoningEffort::high:
            return JSONValue::object({{"thinkingBudget", 24576}, {"includeThoughts", true}});
        }
    }
    // The value "minimal" is also what adjust looks for when the service refuses this level.
    if (*effort == ReasoningEffort::off)
        return JSONValue::object({{"thinkingLevel", "minimal"}});
    return JSONValue::object(
        {{"thinkingLevel", std::string(core::id(*effort))}, {"includeThoughts", true}});
}

JSONValue::Object GeminiProvider::body(const core::GenerationRequest &request,
                                       const ThoughtSignatureStore &signatures) {
    JSONValue::Object body;
    body.emplace("contents", contents(request.messages, signatures));
    if (request.system) {
        // System text that trims to nothing is treated like a missing one, so no empty instruction
        // is sent.
        const std::string_view system = core::text::trimmed(*request.system);
        if (!system.empty())
            body.emplace(
                "systemInstruction",
                JSONValue::object(
                    {{"parts", JSONValue::array({JSONValue::object({{"text", system}})})}}));
    }
    if (!request.tools.empty()) {
        JSONValue::Array declarations;
        declarations.reserve(request.tools.size());
        for (const core::ToolDefinition &tool : request.tools)
            declarations.push_back(JSONValue::object({{"name", tool.name},
                                                      {"description", tool.summary},
                                                      {"parametersJsonSchema", tool.parameters}}));
        // All functions share a single tools entry, as one functionDeclarations list.
        body.emplace("tools", JSONValue::array({JSONValue::object(
                                  {{"functionDeclarations", std::move(declarations)}})}));
    }
    const core::GenerationParameters &parameters = request.parameters;
    JSONValue::Object config;
    if (parameters.maxOutputTokens)
        config.emplace("maxOutputTokens", *parameters.maxOutputTokens);
    if (parameters.temperature)
        config.emplace("temperature", *parameters.temperature);
    if (parameters.topP)
        config.emplace("topP", *parameters.topP);
    if (parameters.seed)
        config.emplace("seed", *parameters.seed);
    if (!parameters.stop.empty()) {
        JSONValue::Array stop;
        // Sequences beyond the limit are dropped without an error, in list order: with seven
        // given, the first five are sent and the last two have no effect.
        const std::size_t count = std::min(parameters.stop.size(), maxStopSequences);
        for (std::size_t index = 0; index < count; ++index)
            stop.emplace_back(parameters.stop[index]);
        config.emplace("stopSequences", std::move(stop));
    }
    if (auto thinking = thinkingConfig(parameters.reasoning, request.model.modelID))
        config.emplace("thinkingConfig", std::move(*thinking));
    // An empty settings object is not sent, so adjust must cope with a body that has no
    // generationConfig.
    if (!config.empty())
        body.emplace("generationConfig", JSONValue(std::move(config)));
    return body;
}

// Makes at most one change per call, judged by the wording of the error message, and returns true
// only if the body now differs. False means that sending it again would repeat the refused
// request.
bool GeminiProvider::adjust(const ProviderHTTP::Failure &failure, JSONValue::Object &body) {
    if (failure.status != 400)
        return false;
    const auto found = body.find("generationConfig");
    if (found == body.end() || found->second.objectValue() == nullptr)
        return false;
    // The edits are made on a copy, so the body stays untouched until the end and the iterator
    // found remains valid.
    JSONValue::Object config = *found->second.objectValue();
    const std::string message = core::text::lowercased(failure.body.message.value_or(""));

    bool changed = false;
    const auto thinking = config.find("thinkingConfig");
    if (thinking != config.end() &&
        (contains(message, "thinking") || contains(message, "thought"))) {
        // Gives way in steps. A refused "minimal" first becomes "low"; if thinking is refused
        // again, the level is no longer "minimal", so the whole thinkingConfig goes and later
        // calls cannot come back here.
        const JSONValue *level = thinking->second["thinkingLevel"];
        if (level != nullptr && level->stringValue() != nullptr &&
            *level->stringValue() == "minimal" && contains(message, "minimal"))
            thinking->second = JSONValue::object({{"thinkingLevel", "low"}});
        else
            config.erase(thinking);
        changed = true;
    } else {
        // Pairs a member of generationConfig with the spellings an error message may use for it.
        // The spellings are lowercase because the message is lowercased first, which turns "topP"
        // into "topp".
        struct Candidate {
            std::string_view member;
            std::array<std::string_view, 2> names;
        };
        static constexpr std::array<Candidate, 4> candidates{{
            {"seed", {"seed", {}}},
            {"topP", {"top_p", "topp"}},
            {"temperature", {"temperature", {}}},
            {"stopSequences", {"stop_sequences", "stopsequences"}},
        }};
        // Naming a setting is not enough: the message must also say that something was refused, or
        // no setting is dropped.
        const bool rejects = contains(message, "not supported") ||
                             contains(message, "unknown name") || contains(message, "invalid");
        for (const Candidate &candidate : candidates) {
            const auto member = config.find(candidate.member);
            if (member == config.end() || !rejects)
                continue;
            // The unused second slot is an empty view, which would be found in every message, so
            // it has to be skipped.
            const bool named = std::any_of(
                candidate.names.begin(), candidate.names.end(),
                [&](std::string_view name) { return !name.empty() && contains(message, name); });
            if (named) {
                config.erase(member);
                changed = true;
                break;
            }
        }
    }
    if (!changed)
        return false;
    // Removing the last setting removes generationConfig too, as body does when it has none to
    // send.
    if (config.empty())
        body.erase(found);
    else
        found->second = JSONValue(std::move(config));
    return true;
}

} // namespace zorva::providers
