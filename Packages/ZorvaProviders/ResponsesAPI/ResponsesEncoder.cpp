/*
 * Builds the JSON body of a Responses API request from a generation request and a model plan, and
 * repairs it after a rejection. body() joins the system text, the items of each message, the tools
 * and the settings. items() puts the reasoning stored with a tool call back before that call, so
 * the model sees its earlier reasoning again. adjust() edits the body in place and returns true
 * when it should be resent; each repair removes or replaces what was refused, so the next attempt
 * differs from the last.
 */
#include "ZorvaProviders/ResponsesAPI/ResponsesEncoder.hpp"

#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"
#include "ZorvaProviders/ProviderSupport/UnsupportedParameter.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zorva::providers::ResponsesEncoder {

using core::JSONValue;

namespace {

bool hasType(const JSONValue &item, std::string_view type) {
    const auto *value = item["type"];
    const auto *text = value ? value->stringValue() : nullptr;
    return text && *text == type;
}

// The reasoning items a call carries for replay, as the decoder stored them.
void appendReplayedReasoning(const core::ToolCall &call, std::string_view stateFormat,
                             JSONValue::Array &out) {
    const auto payload = ProviderState::payload(call, stateFormat);
    const auto *elements = payload ? payload->arrayValue() : nullptr;
    if (!elements) {
        return;
    }
    for (const auto &element : *elements) {
        // Other elements of the payload are skipped; text and calls are written from the message
        // itself.
        if (hasType(element, "reasoning")) {
            out.push_back(element);
        }
    }
}

// The arguments as the model wrote them: a kept raw text unchanged, an object as compact JSON.
std::string argumentsText(const JSONValue &arguments) {
    if (const auto *raw = ToolArguments::rawText(arguments)) {
        return *raw;
    }
    // Arguments that are not an object are sent as an empty one, so the field still holds a JSON
    // object.
    return arguments.objectValue() ? arguments.serialized(false) : "{}";
}

std::string_view effortWord(core::ReasoningEffort effort) {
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
    return "medium";
}

bool contains(const std::vector<std::string> &words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// True only when the body holds reasoning items, so it turns false once they are removed and the
// same repair cannot repeat. removeReasoningItems relies on this check: it reads "input" as an
// array without testing it.
bool isStaleReasoningRejection(const ProviderHTTP::Failure &failure, const JSONValue &body) {
    if (failure.status != 400 && failure.status != 404) {
        return false;
    }
    const auto *input = body["input"];
    const auto *items = input ? input->arrayValue() : nullptr;
    if (!items || std::none_of(items->begin(), items->end(),
                               [](const JSONValue &item) { return hasType(item, "reasoning"); })) {
        return false;
    }
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    const auto has = [&](std::string_view word) { return message.find(word) != std::string::npos; };
    // "reasoning" alone is not enough, because the complaint may be about the "reasoning" setting,
    // which is repaired elsewhere.
    return has("encrypted") || has("reasoning item") || has("rs_") ||
           (has("reasoning") && has("item"));
}

void removeReasoningItems(JSONValue &body) {
    const auto input = body.remove("input");
    JSONValue::Array kept;
    kept.reserve(input->arrayValue()->size());
    for (const auto &item : *input->arrayValue()) {
        if (!hasType(item, "reasoning")) {
            kept.push_back(item);
        }
    }
    body.set("input", std::move(kept));
}

const std::vector<UnsupportedParameter::Candidate> &parameterCandidates() {
    // The keys must match those body() writes. Keys not listed, such as "tools" or
    // "max_output_tokens", are not repaired, and their rejection stands.
    static const std::vector<UnsupportedParameter::Candidate> candidates{
        {"temperature", {}},
        {"top_p", {"topP"}},
        {"reasoning",
         {"reasoning_effort", "reasoningEffort", "reasoning.effort", "reasoning.summary",
          "summary"}},
        {"instructions", {}},
    };
    return candidates;
}

// The rejected "reasoning" object made acceptable: "none" raised to "low", a refused summary
// dropped, or the object removed.
void repairReasoning(const std::string &message, JSONValue &body) {
    // Each step leaves less to refuse. {"effort": "none"} can become "low" with a summary, then
    // "low" alone, and is then removed, provided the messages mention "none" and then "summary".
    if (const auto *reasoning = body["reasoning"]) {
        const auto *effort = (*reasoning)["effort"];
        const auto *effortText = effort ? effort->stringValue() : nullptr;
        if (effortText && *effortText == "none" && message.find("none") != std::string::npos) {
            body.set("reasoning", JSONValue::object({{"effort", "low"}, {"summary", "auto"}}));
            return;
        }
        // Needs an effort to keep: an object holding just a summary would be left empty, so it is
        // removed whole below.
        if ((*reasoning)["summary"] && effort && message.find("summary") != std::string::npos) {
            body.set("reasoning", JSONValue::object({{"effort", *effort}}));
            return;
        }
    }
    (void)body.remove("reasoning");
}

} // namespace

JSONValue body(const core::GenerationRequest &request, const ResponsesModelPlan &plan) {
    JSONValue::Object body;
    body.emplace("model", request.model.modelID);
    body.emplace("stream", true);
    // The server is told not to keep the answer, so each request carries the whole conversation in
    // "input".
    body.emplace("store", false);

    JSONValue::Array input;
    const std::string system(core::text::trimmed(request.system ? *request.system : ""));
    if (!system.empty()) {
        // The system text goes either first in the input or into "instructions", not both; blank
        // text goes to neither.
        if (plan.systemAsDeveloperMessage) {
            input.push_back(JSONValue::object({{"role", "developer"}, {"content", system}}));
        } else {
            body.emplace("instructions", system);
        }
    }
    for (const auto &message : request.messages) {
        auto messageItems = items(message, plan.stateFormat);
        std::move(messageItems.begin(), messageItems.end(), std::back_inserter(input));
    }
    body.emplace("input", std::move(input));

    if (!request.tools.empty()) {
        JSONValue::Array tools;
        tools.reserve(request.tools.size());
        for (const auto &tool : request.tools) {
            // Strict mode accepts only a narrower form of schema, so it is switched off explicitly
            // for tools whose parameters may not fit it.
            tools.push_back(JSONValue::object({{"type", "function"},
                                               {"name", tool.name},
                                               {"description", tool.summary},
                                               {"parameters", tool.parameters},
                                               {"strict", false}}));
        }
        body.emplace("tools", std::move(tools));
    }
    const auto &parameters = request.parameters;
    if (parameters.maxOutputTokens) {
        body.emplace("max_output_tokens", *parameters.maxOutputTokens);
    }
    // An unknown answer counts as yes. If the model then refuses temperature or top_p, adjust()
    // drops the refused key.
    if (plan.acceptsSampling.value_or(true)) {
        if (parameters.temperature) {
            body.emplace("temperature", *parameters.temperature);
        }
        if (parameters.topP) {
            body.emplace("top_p", *parameters.topP);
        }
    }
    if (auto object = reasoning(parameters.reasoning, plan)) {
        body.emplace("reasoning", std::move(*object));
    }
    return JSONValue(std::move(body));
}

JSONValue::Array items(const core::PromptMessage &message, std::string_view stateFormat) {
    JSONValue::Array out;
    switch (message.role) {
    case core::PromptMessage::Role::user: {
        JSONValue::Array parts;
        parts.reserve(message.images.size() + 1);
        for (const auto &image : message.images) {
            std::string url = "data:" + image.mimeType + ";base64,";
            url += core::base64::encode(image.data);
            parts.push_back(JSONValue::object(
                {{"type", "input_image"}, {"image_url", std::move(url)}, {"detail", "auto"}}));
        }
        // A message with neither text nor images still gets one empty text part, so "content" is
        // not an empty array. Beside images, an empty text is left out.
        if (!message.text.empty() || message.images.empty()) {
            parts.push_back(JSONValue::object({{"type", "input_text"}, {"text", message.text}}));
        }
        out.push_back(JSONValue::object({{"role", "user"}, {"content", std::move(parts)}}));
        break;
    }
    case core::PromptMessage::Role::assistant: {
        // The first call's reasoning goes before the text, that of later calls right before each
        // call. Two calls A and B with a text give: reasoning A, text, call A, reasoning B, call
        // B.
        if (!message.toolCalls.empty()) {
            appendReplayedReasoning(message.toolCalls.front(), stateFormat, out);
        }
        if (!message.text.empty()) {
            out.push_back(JSONValue::object({{"role", "assistant"}, {"content", message.text}}));
        }
        for (std::size_t index = 0; index < message.toolCalls.size(); ++index) {
            const auto &call = message.toolCalls[index];
            // The first call's reasoning is already in the output; adding it here would send it
            // twice.
            if (index > 0) {
                appendReplayedReasoning(call, stateFormat, out);
            }
            // The call_id links this item to the function_call_output of the tool message that
            // answers it.
            out.push_back(JSONValue::object({{"type", "function_call"},
                                             {"call_id", call.id},
                                             {"name", call.name},
                                             {"arguments", argumentsText(call.arguments)}}));
        }
        break;
    }
    case core::PromptMessage::Role::tool: {
        // The item has no field for failure here, so the prefix is what tells the model that the
        // tool failed.
        std::string output = message.toolIsError ? "Error: " + message.text : message.text;
        out.push_back(JSONValue::object({{"type", "function_call_output"},
                                         {"call_id", message.toolCallID.value_or("")},
                                         {"output", std::move(output)}}));
        break;
    }
    }
    return out;
}

std::optional<JSONValue> reasoning(std::optional<core::ReasoningEffort> effort,
                                   const ResponsesModelPlan &plan) {
    const auto &allowed = plan.reasoningEfforts;
    // An empty list means the model takes no reasoning object at all, while an absent list lets
    // every word through. Returning here also makes the front() calls below valid.
    if (allowed && allowed->empty()) {
        return std::nullopt;
    }
    if (!effort) {
        // With no effort requested, a reasoning model is still asked for a summary and the effort
        // is left to the server.
        if (plan.isReasoningModel) {
            return JSONValue::object({{"summary", "auto"}});
        }
        return std::nullopt;
    }
    std::string word(effortWord(*effort));
    if (allowed && !contains(*allowed, word)) {
        if (*effort == core::ReasoningEffort::off) {
            // Looks for the allowed word nearest to off: {"low", "medium", "high"} gives "low". A
            // list with none of the three gives its first word.
            const auto preferred = {"none", "minimal", "low"};
            const auto *found = std::find_if(preferred.begin(), preferred.end(),
                                             [&](const char *w) { return contains(*allowed, w); });
            word = found != preferred.end() ? *found : allowed->front();
        } else {
            // Low, medium or high that is not allowed becomes "medium" if possible: "low" with
            // {"medium", "high"} gives "medium", and with {"high"} gives "high".
            word = contains(*allowed, "medium") ? "medium" : allowed->front();
        }
    }
    // Without reasoning there is nothing to summarise, so no summary is requested.
    if (word == "none") {
        return JSONValue::object({{"effort", "none"}});
    }
    return JSONValue::object({{"effort", word}, {"summary", "auto"}});
}

bool adjust(const ProviderHTTP::Failure &failure, JSONValue &body) {
    // Comes first because such a message may also name "reasoning"; the setting would then be
    // changed while the refused items stayed in the input.
    if (isStaleReasoningRejection(failure, body)) {
        removeReasoningItems(body);
        return true;
    }

    // Only keys still in the body are offered. A rejection that names a key already removed finds
    // no candidate and returns false, instead of resending an unchanged body.
    std::vector<UnsupportedParameter::Candidate> candidates;
    for (const auto &candidate : parameterCandidates()) {
        if (body[candidate.key]) {
            candidates.push_back(candidate);
        }
    }
    const auto named = UnsupportedParameter::detect(failure, candidates);
    if (!named) {
        return false;
    }
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    if (*named == "reasoning") {
        repairReasoning(message, body);
        return true;
    }
    if (*named == "instructions") {
        const auto *input = body["input"];
        // Tested before anything is removed, so a false result leaves the body as it was.
        if (!body["instructions"] || !input || !input->arrayValue()) {
            return false;
        }
        auto instructions = body.remove("instructions");
        const auto rest = body.remove("input");
        JSONValue::Array moved;
        moved.reserve(rest->arrayValue()->size() + 1);
        // The instructions become a system message at the front, so they still come before the
        // whole conversation.
        moved.push_back(
            JSONValue::object({{"role", "system"}, {"content", std::move(*instructions)}}));
        moved.insert(moved.end(), rest->arrayValue()->begin(), rest->arrayValue()->end());
        body.set("input", std::move(moved));
        return true;
    }
    (void)body.remove(*named);
    return true;
}

} // namespace zorva::providers::ResponsesEncoder
