/*
 * Turns the chunks of one answer into stream events, keeping what later chunks need. Text and
 * reasoning are emitted as they arrive, while tool call fragments are gathered per slot and
 * announced once the name is known. Reasoning the dialect wants replayed is collected on the side
 * and attached to the first completed call at the end. Finishing emits the completed calls and
 * then the stop reason, once per decoder; chunks after that yield nothing. One decoder serves one
 * answer, since none of its state is reset for another.
 */
#include "ZorvaProviders/ChatCompletions/ChatCompletionsStreamDecoder.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderErrorBody.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <algorithm>

namespace zorva::providers {
namespace {

using core::JSONValue;
using core::StreamEvent;
using Replay = ChatCompletionsDialect::Replay;

// Gives null alike for a null object, a missing member and a member that is not a string, so
// lookups can be chained without checks. The pointer refers into the given object.
const std::string *stringMember(const JSONValue *object, std::string_view key) {
    if (object == nullptr) {
        return nullptr;
    }
    const auto *member = (*object)[key];
    return member != nullptr ? member->stringValue() : nullptr;
}

// Treats an empty string as absent, so that a blank identifier, name or finish reason does not
// replace a real one.
const std::string *nonEmptyString(const JSONValue *object, std::string_view key) {
    const auto *text = stringMember(object, key);
    return text != nullptr && !text->empty() ? text : nullptr;
}

// Accepts a null object, so that optional nested objects can be read without a check first.
std::optional<std::int64_t> intMember(const JSONValue *object, std::string_view key) {
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto *member = (*object)[key];
    return member != nullptr ? member->intValue() : std::nullopt;
}

// Spaces and tabs, not line breaks.
std::string_view trimBlanks(std::string_view text) {
    return core::text::trimmed(text, core::text::TrimSet::blanks);
}

// Members absent on both sides count as equal.
bool sameMember(const JSONValue &a, const JSONValue &b, std::string_view key) {
    const auto *left = a[key];
    const auto *right = b[key];
    // With at least one pointer null, the comparison is true only when both are.
    if (left == nullptr || right == nullptr) {
        return left == right;
    }
    return *left == *right;
}

} // namespace

ChatCompletionsStreamDecoder::ChatCompletionsStreamDecoder(std::string modelID,
                                                           ChatCompletionsDialect::Replay replay)
    : m_modelID(std::move(modelID))
    , m_replay(std::move(replay)) {}

std::vector<StreamEvent> ChatCompletionsStreamDecoder::consume(std::string_view data) {
    const auto text = trimBlanks(data);
    if (text.empty()) {
        return {};
    }
    // Set before parsing, and for the end marker too. The runner uses it to stop sorting lines and
    // to rule out a plain JSON body.
    m_sawEvents = true;
    // The end marker is not JSON, so it must be caught before the parse below, which would throw
    // on it.
    if (text == "[DONE]") {
        return finish();
    }
    const auto chunk = JSONValue::parse(text);
    if (!chunk) {
        throw core::ZorvaError::decoding("a stream chunk was not valid JSON");
    }
    return consume(*chunk);
}

// Also takes a whole, not streamed, answer as its single chunk. An error member is thrown before
// the start event is made, so an answer that opens with an error yields no events.
std::vector<StreamEvent> ChatCompletionsStreamDecoder::consume(const JSONValue &chunk) {
    if (m_finished) {
        return {};
    }
    if (const auto *error = chunk["error"]; error != nullptr && !error->isNull()) {
        throw streamError(*error, m_modelID);
    }
    std::vector<StreamEvent> events;
    // The identifier, model and provider are read from the first chunk only; values in later
    // chunks are ignored. The start event precedes everything else the answer yields.
    if (!m_started) {
        m_started = true;
        core::MessageStart start;
        if (const auto *id = stringMember(&chunk, "id")) {
            m_responseID = *id;
            start.responseID = *id;
        }
        if (const auto *model = stringMember(&chunk, "model")) {
            start.reportedModel = *model;
        }
        if (const auto *provider = stringMember(&chunk, "provider")) {
            start.servedBy = *provider;
        }
        events.push_back(StreamEvent::messageStarted(std::move(start)));
    }

    const auto *choices = chunk["choices"];
    if (choices != nullptr && choices->arrayValue() != nullptr) {
        for (const auto &choice : *choices->arrayValue()) {
            // Only the first choice is followed, and a choice without an index counts as the
            // first.
            if (const auto index = intMember(&choice, "index"); index && *index != 0) {
                continue;
            }
            const JSONValue *delta = choice["delta"];
            // A whole answer carries "message" where a stream carries "delta"; the members read
            // below are the same.
            if (delta == nullptr) {
                delta = choice["message"];
            }
            if (delta != nullptr) {
                // The two fields are alternatives: "reasoning_content" is read only when
                // "reasoning" is not a string, so a chunk carrying both does not show its
                // reasoning twice. An empty "reasoning" string still counts as present.
                const std::string *reasoning = stringMember(delta, "reasoning");
                const bool readReasoningContent = reasoning == nullptr;
                if (readReasoningContent) {
                    reasoning = stringMember(delta, "reasoning_content");
                }
                if (reasoning != nullptr && !reasoning->empty()) {
                    events.push_back(StreamEvent::reasoningSummaryDelta(*reasoning));
                }
                const JSONValue *content = (*delta)["content"];
                // Handles content given as a string; content given as an array of parts is handled
                // further down.
                if (const auto *text = content != nullptr ? content->stringValue() : nullptr;
                    text != nullptr && !text->empty()) {
                    events.push_back(StreamEvent::textDelta(*text));
                }
                // Collects the vendor's own field for replay, separately from what is shown. If
                // the dialect names a field other than the two read above, its text is kept but
                // not emitted.
                if (const auto *field = m_replay.as<Replay::ReasoningField>()) {
                    // The member read above when the dialect keeps that same field.
                    const std::string *text =
                        readReasoningContent && field->field == "reasoning_content"
                            ? reasoning
                            : stringMember(delta, field->field);
                    if (text != nullptr) {
                        keepReplayText(*text);
                    }
                } else if (m_replay.as<Replay::ReasoningDetails>() != nullptr) {
                    if (const auto *details = (*delta)["reasoning_details"];
                        details != nullptr && details->arrayValue() != nullptr) {
                        mergeReasoningDetails(*details->arrayValue());
                    }
                }
                // Parts are taken in order, so thinking and text reach the reader as the vendor
                // interleaved them. Parts of other types are skipped.
                if (content != nullptr && content->arrayValue() != nullptr) {
                    for (const auto &part : *content->arrayValue()) {
                        const auto *type = stringMember(&part, "type");
                        if (type == nullptr) {
                            continue;
                        }
                        if (*type == "thinking") {
                            std::string thinking;
                            // Thinking comes either as an array of pieces, joined here without a
                            // separator, or as one string.
                            if (const auto *pieces = part["thinking"]) {
                                if (const auto *array = pieces->arrayValue()) {
                                    for (const auto &piece : *array) {
                                        if (const auto *text = stringMember(&piece, "text")) {
                                            thinking += *text;
                                        }
                                    }
                                } else if (const auto *text = pieces->stringValue()) {
                                    thinking = *text;
                                }
                            }
                            if (!thinking.empty()) {
                                // Thinking is shown under every dialect but stored only when it
                                // has to be sent back as thinking chunks. It is stored first
                                // because the event then takes the string by move.
                                if (m_replay.as<Replay::ThinkingChunks>() != nullptr) {
                                    keepReplayText(thinking);
                                }
                                events.push_back(
                                    StreamEvent::reasoningSummaryDelta(std::move(thinking)));
                            }
                        } else if (*type == "text") {
                            if (const auto *text = nonEmptyString(&part, "text")) {
                                events.push_back(StreamEvent::textDelta(*text));
                            }
                        }
                    }
                }
                // A refusal is shown as ordinary answer text, so the reader sees it rather than an
                // empty answer.
                if (const auto *refusal = nonEmptyString(delta, "refusal")) {
                    events.push_back(StreamEvent::textDelta(*refusal));
                }
                if (const auto *calls = (*delta)["tool_calls"];
                    calls != nullptr && calls->arrayValue() != nullptr) {
                    const auto &array = *calls->arrayValue();
                    // Position and array size go along because a fragment without an index can be
                    // placed only by them.
                    for (std::size_t p = 0; p < array.size(); ++p) {
                        toolCallFragment(array[p], p, array.size(), events);
                    }
                }
            }
            // The reason is remembered and the last non-empty one wins. It does not finish the
            // answer, so a usage chunk that follows is still read.
            if (const auto *reason = nonEmptyString(&choice, "finish_reason")) {
                if (*reason == "error") {
                    throw core::ZorvaError::server(502,
                                                   "The provider ended the answer with an error.");
                }
                m_finishReason = *reason;
            }
            // Usage may sit inside a choice or, as read after the loop, at the top of the chunk.
            // Each report found becomes its own event.
            if (auto reported = usage(choice["usage"])) {
                events.push_back(StreamEvent::usage(std::move(*reported)));
            }
        }
    }
    if (auto reported = usage(chunk["usage"])) {
        events.push_back(StreamEvent::usage(std::move(*reported)));
    }
    return events;
}

// Assigns a fragment to a call in two steps. First it settles the stream index k, given or
// inferred; then it finds the slot s, our own number for the call, which differs from k once the
// vendor reuses an index. After that it fills in identifier and name and emits what has become
// known.
void ChatCompletionsStreamDecoder::toolCallFragment(const JSONValue &element, std::size_t position,
                                                    std::size_t count,
                                                    std::vector<StreamEvent> &events) {
    const std::string *identifier = nonEmptyString(&element, "id");

    // Any stream index that maps to the slot, else the slot itself.
    const auto indexOfSlot = [&](std::int64_t slot) -> std::optional<std::int64_t> {
        for (const auto &[index, mapped] : m_slots) {
            if (mapped == slot) {
                return index;
            }
        }
        return std::nullopt;
    };

    std::int64_t k = 0;
    if (const auto index = intMember(&element, "index")) {
        k = *index;
    } else if (count <= 1) {
        // A lone fragment without an index is placed by its identifier: a known one leads back to
        // its call, a new one opens the next index. Without an identifier it continues the call
        // touched last, or takes index 0 if there is none.
        if (identifier != nullptr) {
            const auto held = std::find_if(m_calls.begin(), m_calls.end(), [&](const auto &entry) {
                return entry.second.id == *identifier;
            });
            if (held != m_calls.end()) {
                k = indexOfSlot(held->first).value_or(held->first);
            } else {
                // One above the highest index seen: with indexes 0 and 1 taken, the new call gets
                // 2.
                k = m_slots.empty() ? 0 : m_slots.rbegin()->first + 1;
            }
        } else if (m_lastSlot) {
            k = indexOfSlot(*m_lastSlot).value_or(0);
        }
    } else {
        // Several fragments at once without indexes are told apart by their place in the array.
        k = static_cast<std::int64_t>(position);
    }

    // A new index starts out as its own slot; a known index follows its current mapping.
    std::int64_t s = k;
    if (const auto mapped = m_slots.find(k); mapped != m_slots.end()) {
        s = mapped->second;
    }
    // A different identifier under the index of a started call means a new call. If index 0 held
    // "a" and now brings "b", slot 1 is opened and index 0 mapped to it, so later fragments of
    // index 0 extend "b" and leave the arguments of "a" intact.
    if (identifier != nullptr) {
        if (const auto existing = m_calls.find(s);
            existing != m_calls.end() && existing->second.started && !existing->second.id.empty() &&
            existing->second.id != *identifier) {
            s = m_calls.rbegin()->first + 1;
        }
    }
    m_slots[k] = s;
    m_lastSlot = s;

    // Creates the call on its first fragment. The first non-empty identifier and name are kept.
    Call &call = m_calls[s];
    if (call.id.empty() && identifier != nullptr) {
        call.id = *identifier;
    }
    const auto *function = element["function"];
    if (call.name.empty()) {
        if (const auto *name = nonEmptyString(function, "name")) {
            call.name = *name;
        }
    }
    // Arguments arrive as pieces of text or as a ready object, which is turned into compact JSON;
    // other kinds add nothing.
    std::string fragment;
    if (const auto *arguments = function != nullptr ? (*function)["arguments"] : nullptr) {
        if (const auto *text = arguments->stringValue()) {
            fragment = *text;
        } else if (arguments->kind() == JSONValue::Kind::object) {
            fragment = arguments->serialized(false);
        }
    }

    // The start event needs a name, so until one arrives the arguments are only buffered. If {"a"
    // comes first and :1} comes with the name, the events are the start, then {"a", then :1}.
    if (!call.started) {
        if (call.name.empty()) {
            call.arguments += fragment;
            return;
        }
        // Invented only when the call is about to be announced, because every later event of the
        // call refers to this identifier.
        if (call.id.empty()) {
            call.id = inventedID(s);
        }
        call.started = true;
        m_emittedCalls = true;
        events.push_back(StreamEvent::toolCallStarted(call.id, call.name));
        // Sends the buffered text before the current fragment is added, so the deltas join up in
        // order and none is sent twice.
        if (!call.arguments.empty()) {
            events.push_back(StreamEvent::toolCallDelta(call.id, call.arguments));
        }
    }
    call.arguments += fragment;
    if (!fragment.empty()) {
        events.push_back(StreamEvent::toolCallDelta(call.id, std::move(fragment)));
    }
}

// With a response identifier, "call_<id>_<slot>"; without one, a tag drawn once per answer keeps
// the identifiers of different answers apart, since results are matched to calls by identifier.
std::string ChatCompletionsStreamDecoder::inventedID(std::int64_t slot) {
    std::string middle;
    if (m_responseID) {
        middle = *m_responseID;
    } else {
        if (m_answerTag.empty()) {
            auto tag = core::text::lowercased(core::UUID::random().uuidString());
            // With the dashes gone, the twelve characters kept are all hexadecimal digits.
            tag.erase(std::remove(tag.begin(), tag.end(), '-'), tag.end());
            m_answerTag = "zorva" + tag.substr(0, 12);
        }
        middle = m_answerTag;
    }
    return "call_" + middle + "_" + core::numbers::decimal(slot);
}

void ChatCompletionsStreamDecoder::keepReplayText(std::string_view text) {
    m_replayText.append(text);
}

// Joins streamed pieces of reasoning details into whole entries. The growing strings are held in
// the entry's texts and everything else in its members, and finish() puts the two together. Pieces
// with index 0 and texts "ab" and "c" become one entry with the text "abc". Elements that are not
// objects are skipped.
void ChatCompletionsStreamDecoder::mergeReasoningDetails(const JSONValue::Array &details) {
    for (const auto &element : details) {
        if (element.objectValue() == nullptr) {
            continue;
        }
        Detail *entry = nullptr;
        // An element without an index cannot be matched and becomes an entry of its own. Otherwise
        // the newest entry with the same index and type is extended; the same index with another
        // type opens a new entry.
        if (element["index"] != nullptr) {
            for (auto it = m_replayDetails.rbegin(); it != m_replayDetails.rend(); ++it) {
                if (sameMember(it->members, element, "index") &&
                    sameMember(it->members, element, "type")) {
                    entry = &*it;
                    break;
                }
            }
        }
        if (entry == nullptr) {
            entry = &m_replayDetails.emplace_back();
        }
        for (const auto &[key, value] : *element.objectValue()) {
            // Only these three members are appended to when they come as strings; any other member
            // takes its latest value.
            const bool growing = key == "text" || key == "summary" || key == "data";
            const auto text = growing ? entry->texts.find(key) : entry->texts.end();
            if (text != entry->texts.end() && value.stringValue() != nullptr) {
                text->second += *value.stringValue();
                continue;
            }
            // A null does not erase a value received earlier, but a null that comes first is
            // stored, so the member is still sent back.
            const bool exists = text != entry->texts.end() || entry->members[key] != nullptr;
            if (value.isNull() && exists) {
                continue;
            }
            // The key must live in only one of the two places. A text left here would overwrite
            // the new value when finish() merges them.
            if (text != entry->texts.end()) {
                entry->texts.erase(text);
            }
            // The same rule the other way round: a string drops an earlier value of another kind,
            // such as null, and starts the growing text.
            if (growing && value.stringValue() != nullptr) {
                (void)entry->members.remove(key);
                entry->texts.emplace(key, *value.stringValue());
            } else {
                entry->members.set(key, value);
            }
        }
    }
}

// Runs on the end marker, or from the runner when the stream closed without one; a second call
// yields nothing. It moves the collected replay data out, so that data is gone afterwards.
std::vector<StreamEvent> ChatCompletionsStreamDecoder::finish() {
    if (m_finished) {
        return {};
    }
    m_finished = true;
    std::vector<StreamEvent> events;
    // An answer that ends before any chunk still gets its start event, so a completion is never
    // emitted without a start.
    if (!m_started) {
        m_started = true;
        events.push_back(StreamEvent::messageStarted({}));
    }

    // Packs the collected reasoning under the dialect's format name, the same name the encoder
    // later looks it up by. A dialect without replay leaves it empty.
    std::optional<JSONValue> envelope;
    if (const auto *format = m_replay.format()) {
        if (m_replay.as<Replay::ReasoningDetails>() != nullptr) {
            if (!m_replayDetails.empty()) {
                JSONValue::Array merged;
                merged.reserve(m_replayDetails.size());
                for (auto &detail : m_replayDetails) {
                    auto object = std::move(detail.members);
                    // Returns the separately grown texts to their object, which makes the entry
                    // whole again.
                    for (auto &[key, text] : detail.texts) {
                        object.set(key, std::move(text));
                    }
                    merged.push_back(std::move(object));
                }
                m_replayDetails.clear();
                envelope = ProviderState::make(*format, JSONValue(std::move(merged)));
            }
        } else {
            envelope = ProviderState::make(*format, JSONValue(m_replayText.take()));
        }
    }

    // Completes the calls in slot order. A call that never received a name was never announced, so
    // it is left out here too.
    for (auto &[slot, call] : m_calls) {
        if (!call.started) {
            continue;
        }
        // The exchange empties the envelope, so the first completed call carries the reasoning and
        // the others carry none. Without a completed call it is dropped, since the encoder reads
        // it back from tool calls only.
        core::ToolCall completed{call.id, call.name, ToolArguments::parse(call.arguments),
                                 std::exchange(envelope, std::nullopt)};
        events.push_back(StreamEvent::toolCallCompleted(std::move(completed)));
    }
    events.push_back(StreamEvent::messageCompleted(stopReason()));
    return events;
}

// Weighs the vendor's reason against what was really emitted, so it must run after all chunks are
// consumed. Without a reason, emitted calls alone decide between toolCalls and unknown.
core::StopReason ChatCompletionsStreamDecoder::stopReason() const {
    using core::StopReason;
    if (!m_finishReason) {
        return m_emittedCalls ? StopReason::toolCalls : StopReason::unknown;
    }
    const auto &reason = *m_finishReason;
    if (reason == "tool_calls" || reason == "function_call") {
        if (m_emittedCalls) {
            return StopReason::toolCalls;
        }
        // The vendor claims tool calls but none was announced. If fragments did arrive, they
        // lacked a name and the result is unknown; if there were none, the vendor's word stands.
        const bool waiting = std::any_of(m_calls.begin(), m_calls.end(),
                                         [](const auto &entry) { return !entry.second.started; });
        return waiting ? StopReason::unknown : StopReason::toolCalls;
    }
    if (reason == "stop" || reason == "end_turn" || reason == "eos") {
        // Announced calls outweigh a plain stop, so a caller still learns that there are tools to
        // run.
        return m_emittedCalls ? StopReason::toolCalls : StopReason::endOfTurn;
    }
    if (reason == "length" || reason == "max_tokens") {
        return StopReason::maxTokens;
    }
    if (reason == "content_filter") {
        return StopReason::contentFilter;
    }
    if (reason == "stop_sequence") {
        return StopReason::stopSequence;
    }
    return StopReason::unknown;
}

// Gives nothing when usage is absent or null, so no empty usage event is emitted. A count that is
// missing inside the object stays absent instead of becoming zero.
std::optional<core::TokenUsage> ChatCompletionsStreamDecoder::usage(const JSONValue *value) {
    if (value == nullptr || value->objectValue() == nullptr) {
        return std::nullopt;
    }
    const auto *promptDetails = (*value)["prompt_tokens_details"];
    const auto *completionDetails = (*value)["completion_tokens_details"];
    // The cached count is looked for in three places and the first integer wins. A reported 0
    // counts as found, so the later places are not consulted.
    auto cached = intMember(promptDetails, "cached_tokens");
    if (!cached) {
        cached = intMember(value, "prompt_cache_hit_tokens");
    }
    if (!cached) {
        cached = intMember(value, "cached_tokens");
    }
    std::optional<double> cost;
    if (const auto *reported = (*value)["cost"]) {
        cost = reported->doubleValue();
    }
    return core::TokenUsage(intMember(value, "prompt_tokens"),
                            intMember(value, "completion_tokens"), cached,
                            intMember(promptDetails, "cache_write_tokens"),
                            intMember(completionDetails, "reasoning_tokens"), cost);
}

// Maps an error that arrived inside an accepted stream, where the HTTP status says nothing about
// it. The status is taken from the error's own number if that lies from 400 to 599, else guessed
// from words in the message.
core::ZorvaError ChatCompletionsStreamDecoder::streamError(const JSONValue &error,
                                                           const std::string &modelID) {
    // Wrapped again under "error" so that the parser receives the shape of a whole error body.
    const auto body = ProviderErrorBody::parse(JSONValue::object({{"error", error}}));
    auto status = intMember(&error, "code");
    if (!status) {
        status = intMember(&error, "status");
    }
    // A code of 429 is used as it is. A code of 200 is out of range, so a message with
    // "overloaded" then gives 503.
    if (!status || *status < 400 || *status > 599) {
        const auto message = core::text::lowercased(body.message.value_or(""));
        const auto has = [&](std::string_view word) {
            return message.find(word) != std::string::npos;
        };
        // The first match decides: a message with both "rate_limit" and "unavailable" maps to 429.
        // With no known word the error counts as a fault on the provider's side, 502.
        if (has("rate_limit")) {
            status = 429;
        } else if (has("overloaded") || has("unavailable")) {
            status = 503;
        } else if (has("context_length") || has("invalid")) {
            status = 400;
        } else {
            status = 502;
        }
    }
    return core::mapHTTPError(*status, body.code, body.message, std::nullopt, modelID);
}

} // namespace zorva::providers
