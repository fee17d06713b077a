/*
 * Builds the JSON body of an Anthropic Messages request and trims it after a rejection. body()
 * looks up the model's catalogue row, has messages() turn the prompt history into user and
 * assistant turns, then adds system text, tools, stop sequences, thinking settings and the token
 * limit. adjust() later edits the same body in place, guided by the text of a failed answer, and
 * returns true when it took something out. Thinking blocks link the two halves: they are read from
 * state stored with tool calls, replayed in the messages, and removed again if the service objects
 * to them.
 */
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaProviders/ProviderSupport/MergedTurns.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace zorva::providers {

using core::JSONValue;
using core::PromptMessage;
using core::ReasoningEffort;

namespace {

// Further sequences are dropped from the end: of six given, the first four are sent.
constexpr std::size_t maxStopSequences = 4;
// This and the next value stand in when the catalogue has no row for the model.
constexpr std::int64_t defaultCacheMinimumTokens = 4096;
constexpr std::int64_t defaultMaxTokens = 4096;
// Bounds only the limit taken from a catalogue row. A limit set in the request is not cut to it.
constexpr std::int64_t catalogueMaxTokensCap = 16000;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A block without a text type does not count as thinking. Replay, detection and stripping all use
// this test, so they agree on which blocks are meant.
bool isThinkingBlock(const JSONValue &block) {
    const JSONValue *type = block["type"];
    return type != nullptr && type->stringValue() != nullptr &&
           AnthropicProvider::thinkingBlockTypes.contains(*type->stringValue());
}

// Reads back the array that the stream decoder stored with the call under the same format name. A
// call without such state, or with a payload that is not an array, yields no blocks, and elements
// of other types are filtered out.
JSONValue::Array replayBlocks(const core::ToolCall &call) {
    JSONValue::Array blocks;
    const std::optional<JSONValue> payload =
        ProviderState::payload(call, AnthropicProvider::thinkingFormat);
    if (!payload || payload->arrayValue() == nullptr)
        return blocks;
    for (const JSONValue &block : *payload->arrayValue())
        if (isThinkingBlock(block))
            blocks.push_back(block);
    return blocks;
}

JSONValue textBlock(std::string_view text) {
    return JSONValue::object({{"type", "text"}, {"text", text}});
}

// Built by moving, so the encoded bytes exist once.
JSONValue imageBlock(const core::ImageInput &image) {
    // The members are added one by one because an initializer list has const elements, which would
    // force a copy of the encoded image.
    JSONValue::Object source;
    source.emplace("type", "base64");
    source.emplace("media_type", image.mimeType);
    source.emplace("data", core::base64::encode(image.data));
    JSONValue::Object block;
    block.emplace("type", "image");
    block.emplace("source", std::move(source));
    return JSONValue(std::move(block));
}

// Tool input has to be a JSON object, so arguments of another kind, such as null or a bare string,
// are replaced by an empty object.
JSONValue toolUseBlock(const core::ToolCall &call) {
    return JSONValue::object(
        {{"type", "tool_use"},
         {"id", call.id},
         {"name", call.name},
         {"input", call.arguments.objectValue() != nullptr ? call.arguments
                                                           : JSONValue(JSONValue::Object{})}});
}

// Lets adjust() skip the removal of a binding that is not there, which would otherwise count as a
// change.
bool hasBlockBinding(const JSONValue::Object &body) {
    const auto found = body.find("thinking");
    return found != body.end() && found->second["block_binding"] != nullptr;
}

// Writes the "thinking" and "output_config" members by one of three routes: no catalogue row, a
// row with a token budget, or a row with adaptive thinking. The limit is read and written: the
// budget route raises it, so the caller must store max_tokens only afterwards.
void writeThinking(const core::GenerationRequest &request,
                   const std::optional<CuratedCatalog::AnthropicEntry> &row, std::int64_t &limit,
                   JSONValue::Object &body) {
    const std::optional<ReasoningEffort> effort = request.parameters.reasoning;
    const auto effortName = [](ReasoningEffort value) { return std::string(core::id(value)); };
    if (!row) {
        // For a model without a row, no effort and "off" both leave the two members out, so the
        // service's own default applies.
        if (effort && *effort != ReasoningEffort::off) {
            body.insert_or_assign(
                "thinking", JSONValue::object({{"type", "adaptive"}, {"display", "summarized"}}));
            body.insert_or_assign("output_config",
                                  JSONValue::object({{"effort", effortName(*effort)}}));
        }
        return;
    }
    if (std::holds_alternative<CuratedCatalog::Thinking::Budget>(row->thinking.value)) {
        // Returning here also leaves the limit as it was, since no room for thinking is needed.
        if (!effort || *effort == ReasoningEffort::off)
            return;
        // "off" was handled above, so the last value covers each effort other than low and medium.
        const std::int64_t budget = *effort == ReasoningEffort::low      ? 1024
                                    : *effort == ReasoningEffort::medium ? 4096
                                                                         : 16000;
        // max_tokens counts thinking and answer together, so the budget is added on top of the
        // requested answer length. A limit of 4096 at medium effort becomes 8192, unless the
        // model's own maximum is lower.
        limit = std::min(limit + budget, row->maxOutputTokens);
        std::int64_t written = budget;
        // The budget has to stay below max_tokens. With a model maximum of 8192 and a budget of
        // 16000, the limit is 8192 and 4096 is written. Halving a limit under 2048 would fall
        // below 1024, the smallest budget the API takes.
        if (budget >= limit)
            written = limit >= 2048 ? limit / 2 : 1024;
        body.insert_or_assign("thinking",
                              JSONValue::object({{"type", "enabled"}, {"budget_tokens", written}}));
        return;
    }
    // Relies on the variant holding Adaptive whenever it does not hold Budget; a third alternative
    // would make std::get throw here.
    const auto &adaptive = std::get<CuratedCatalog::Thinking::Adaptive>(row->thinking.value);
    JSONValue::Object form{{"type", "adaptive"}};
    if (adaptive.summaryOptIn)
        form.emplace("display", "summarized");
    // With no effort chosen, only a model that thinks by default gets the form, which carries the
    // request for summaries where the row asks for it. Other models get no thinking member.
    if (!effort) {
        if (adaptive.onByDefault)
            body.insert_or_assign("thinking", JSONValue(std::move(form)));
        return;
    }
    // How "off" is expressed depends on the model, so the row picks the form.
    if (*effort == ReasoningEffort::off) {
        switch (adaptive.off) {
        case CuratedCatalog::ThinkingOff::disabled:
            body.insert_or_assign("thinking", JSONValue::object({{"type", "disabled"}}));
            break;
        case CuratedCatalog::ThinkingOff::betweenTools:
            body.insert_or_assign(
                "thinking", JSONValue::object({{"type", AnthropicProvider::betweenToolsType}}));
            break;
        // Thinking cannot be switched off for such a model, so "off" turns into adaptive thinking
        // at low effort.
        case CuratedCatalog::ThinkingOff::unavailable:
            body.insert_or_assign("thinking", JSONValue(std::move(form)));
            body.insert_or_assign("output_config", JSONValue::object({{"effort", "low"}}));
            break;
        }
        return;
    }
    body.insert_or_assign("thinking", JSONValue(std::move(form)));
    // A row without effort support still gets adaptive thinking, but the chosen level is not sent.
    if (row->effort)
        body.insert_or_assign("output_config",
                              JSONValue::object({{"effort", effortName(*effort)}}));
}

} // namespace

// Makes two passes: the first finds the last user message, the second builds the content of each
// message and appends it under one of the two roles the API knows.
JSONValue::Array AnthropicProvider::messages(const std::vector<PromptMessage> &messages) {
    // Signed, so that -1 can mean "no user message"; every index is then greater and all stored
    // thinking is replayed.
    std::ptrdiff_t lastUser = -1;
    for (std::size_t index = 0; index < messages.size(); ++index)
        if (messages[index].role == PromptMessage::Role::user)
            lastUser = static_cast<std::ptrdiff_t>(index);

    MergedTurns entries("content");
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const PromptMessage &message = messages[index];
        // Stored thinking goes back only for the tool loop still running. In user, assistant,
        // tool, user, assistant, tool the last user index is 3, so the calls at index 4 replay
        // their blocks and those at index 1 do not. Tool results have their own role here and do
        // not move the mark.
        const bool replays = static_cast<std::ptrdiff_t>(index) > lastUser;
        JSONValue::Array content;
        switch (message.role) {
        case PromptMessage::Role::user:
            for (const core::ImageInput &image : message.images)
                content.push_back(imageBlock(image));
            if (!message.text.empty())
                content.push_back(textBlock(message.text));
            entries.append("user", std::move(content));
            break;
        case PromptMessage::Role::assistant: {
            const auto addReplay = [&](const core::ToolCall &call) {
                if (!replays)
                    return;
                JSONValue::Array blocks = replayBlocks(call);
                std::move(blocks.begin(), blocks.end(), std::back_inserter(content));
            };
            // The first call's thinking goes ahead of the text because it came before the whole
            // answer. With text and calls A and B the order is thinking A, text, call A, thinking
            // B, call B.
            if (!message.toolCalls.empty())
                addReplay(message.toolCalls.front());
            if (!message.text.empty())
                content.push_back(textBlock(message.text));
            for (std::size_t call = 0; call < message.toolCalls.size(); ++call) {
                // The blocks of call 0 were added before the text, and adding them here again
                // would send them twice.
                if (call > 0)
                    addReplay(message.toolCalls[call]);
                content.push_back(toolUseBlock(message.toolCalls[call]));
            }
            entries.append("assistant", std::move(content));
            break;
        }
        // The API has no tool role, so a result travels in a user turn and is matched to its call
        // by identifier.
        case PromptMessage::Role::tool: {
            JSONValue::Object result{{"type", "tool_result"},
                                     {"tool_use_id", message.toolCallID.value_or("")},
                                     {"content", message.text}};
            if (message.toolIsError)
                result.emplace("is_error", true);
            content.emplace_back(std::move(result));
            entries.append("user", std::move(content));
            break;
        }
        }
    }
    return std::move(entries).take();
}

// The order of steps matters near the end: writeThinking() may change the limit before max_tokens
// is stored, and the block binding depends on both the messages and the thinking member being in
// place.
JSONValue::Object AnthropicProvider::body(const core::GenerationRequest &request) {
    const std::optional<CuratedCatalog::AnthropicEntry> row =
        CuratedCatalog::anthropic(request.model.modelID);
    JSONValue::Object body;
    body.emplace("model", request.model.modelID);
    body.emplace("stream", true);
    body.emplace("messages", messages(request.messages));

    if (request.system) {
        const std::string_view system = core::text::trimmed(*request.system);
        if (!system.empty()) {
            // The tools count towards the estimate because they come before the system text in the
            // cached prefix. For a model without a row, 1000 tokens of system text and 3500 of
            // tools make 4500, which passes 4096 and earns the cache mark.
            std::int64_t estimate = core::TokenEstimator::estimate(system);
            for (const core::ToolDefinition &tool : request.tools)
                estimate += core::TokenEstimator::estimate(tool.summary) +
                            core::TokenEstimator::estimate(tool.parameters.serialized(false));
            JSONValue::Object block{{"type", "text"}, {"text", system}};
            if (estimate >= (row ? row->cacheMinimumTokens : defaultCacheMinimumTokens))
                block.emplace("cache_control", JSONValue::object({{"type", "ephemeral"}}));
            // Sent as an array of one block because cache_control belongs to a block and has no
            // place on a plain string.
            body.emplace("system", JSONValue::array({JSONValue(std::move(block))}));
        }
    }
    if (!request.tools.empty()) {
        JSONValue::Array tools;
        tools.reserve(request.tools.size());
        // Every tool gets the streaming key, which is why adjust() can judge by the first tool
        // alone but must edit all of them.
        for (const core::ToolDefinition &tool : request.tools)
            tools.push_back(JSONValue::object({{"name", tool.name},
                                               {"description", tool.summary},
                                               {"input_schema", tool.parameters},
                                               {eagerInputStreamingKey, true}}));
        body.emplace("tools", std::move(tools));
    }
    const std::vector<std::string> &stop = request.parameters.stop;
    if (!stop.empty()) {
        JSONValue::Array sequences;
        for (std::size_t index = 0; index < std::min(stop.size(), maxStopSequences); ++index)
            sequences.emplace_back(stop[index]);
        body.emplace("stop_sequences", std::move(sequences));
    }
    // An explicit limit wins unchanged. Otherwise a row with a maximum of 64000 gives 16000, one
    // with 8192 gives 8192, and no row gives 4096.
    std::int64_t limit = request.parameters.maxOutputTokens ? *request.parameters.maxOutputTokens
                         : row ? std::min(row->maxOutputTokens, catalogueMaxTokensCap)
                               : defaultMaxTokens;
    writeThinking(request, row, limit, body);
    body.insert_or_assign("max_tokens", limit);

    // The binding concerns replayed thinking, so it is added only when the messages hold some and
    // the thinking type is "adaptive"; "enabled" and "disabled" go without it.
    if (replaysThinking(body)) {
        const auto found = body.find("thinking");
        if (found != body.end() && found->second.objectValue() != nullptr) {
            const JSONValue *type = found->second["type"];
            if (type != nullptr && type->stringValue() != nullptr &&
                *type->stringValue() == "adaptive")
                found->second.set(blockBindingKey,
                                  JSONValue::object({{"prefix_mismatch_behavior", "drop_block"}}));
        }
    }
    return body;
}

// Looks at the finished body, not at the request, so the answer turns false once
// stripThinkingBlocks() has run.
bool AnthropicProvider::replaysThinking(const JSONValue::Object &body) {
    const auto found = body.find("messages");
    if (found == body.end() || found->second.arrayValue() == nullptr)
        return false;
    for (const JSONValue &message : *found->second.arrayValue()) {
        const JSONValue *content = message["content"];
        if (content == nullptr || content->arrayValue() == nullptr)
            continue;
        for (const JSONValue &block : *content->arrayValue())
            if (isThinkingBlock(block))
                return true;
    }
    return false;
}

// Takes out the binding alone; the type and other thinking settings stay in force.
void AnthropicProvider::removeBlockBinding(JSONValue::Object &body) {
    const auto found = body.find("thinking");
    if (found == body.end() || found->second.objectValue() == nullptr ||
        found->second[blockBindingKey] == nullptr)
        return;
    JSONValue::Object thinking = *found->second.objectValue();
    thinking.erase(std::string(blockBindingKey));
    found->second = JSONValue(std::move(thinking));
}

// Removes replayed thinking but keeps the thinking setting, so the model can still think in the
// new answer.
void AnthropicProvider::stripThinkingBlocks(JSONValue::Object &body) {
    const auto found = body.find("messages");
    if (found == body.end() || found->second.arrayValue() == nullptr)
        return;
    JSONValue::Array messages = *found->second.arrayValue();
    for (JSONValue &message : messages) {
        const JSONValue *content = message["content"];
        if (message.objectValue() == nullptr || content == nullptr ||
            content->arrayValue() == nullptr)
            continue;
        JSONValue::Array kept;
        for (const JSONValue &block : *content->arrayValue())
            if (!isThinkingBlock(block))
                kept.push_back(block);
        // The kept blocks are complete before this call, because content points into the message
        // that is being changed.
        message.set("content", std::move(kept));
    }
    found->second = JSONValue(std::move(messages));
    // With no replayed block left, the binding has nothing to apply to, which is the same rule
    // body() follows.
    removeBlockBinding(body);
}

// Makes at most one repair per call. Each repair removes the very thing its own condition looks
// for, so the same complaint about the edited body cannot trigger it again. False means the body
// was left alone.
bool AnthropicProvider::adjust(const ProviderHTTP::Failure &failure, JSONValue::Object &body) {
    if (failure.status != 400)
        return false;
    const std::string message = core::text::lowercased(failure.body.message.value_or(""));
    // Must come before the candidates below: a complaint about a thinking block also contains the
    // word "thinking" and would there cost the whole setting. The last pattern matches the type
    // name written in backticks.
    if (replaysThinking(body) &&
        (contains(message, "signature") || contains(message, "redacted_thinking") ||
         contains(message, "thinking block") || contains(message, "thinking` block"))) {
        stripThinkingBlocks(body);
        return true;
    }
    if (hasBlockBinding(body) && contains(message, blockBindingKey)) {
        removeBlockBinding(body);
        return true;
    }
    struct Candidate {
        std::string_view key;
        std::array<std::string_view, 2> aliases;
    };
    // Only members present in the body become candidates, and their order decides when the message
    // names several: thinking, then output_config, then the tool key.
    std::vector<Candidate> candidates;
    if (body.contains("thinking"))
        candidates.push_back({"thinking", {"budget_tokens", "display"}});
    if (body.contains("output_config"))
        candidates.push_back({"output_config", {"effort", "effort parameter"}});
    const auto tools = body.find("tools");
    if (tools != body.end()) {
        const JSONValue *first = tools->second[std::int64_t{0}];
        if (first != nullptr && (*first)[eagerInputStreamingKey] != nullptr)
            candidates.push_back({eagerInputStreamingKey, {}});
    }
    for (const Candidate &candidate : candidates) {
        bool named = contains(message, candidate.key);
        // Unused aliases are empty views, and an empty text is found in every message, so they
        // have to be skipped.
        for (std::string_view alias : candidate.aliases)
            named = named || (!alias.empty() && contains(message, alias));
        if (!named)
            continue;
        // This key sits inside each tool, so the tools are edited and kept, whereas the other
        // candidates are top-level members that are erased whole.
        if (candidate.key == eagerInputStreamingKey) {
            if (tools->second.arrayValue() == nullptr)
                return false;
            JSONValue::Array edited = *tools->second.arrayValue();
            for (JSONValue &tool : edited) {
                if (tool.objectValue() == nullptr)
                    continue;
                JSONValue::Object fields = *tool.objectValue();
                fields.erase(std::string(eagerInputStreamingKey));
                tool = JSONValue(std::move(fields));
            }
            tools->second = JSONValue(std::move(edited));
            return true;
        }
        // A message that mentions "effort" but nothing of the thinking candidate drops
        // output_config and leaves thinking in place.
        body.erase(std::string(candidate.key));
        return true;
    }
    return false;
}

} // namespace zorva::providers
