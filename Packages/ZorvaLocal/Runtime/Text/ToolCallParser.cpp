/*
 * Turns streamed model output into text and tool-call events. Each chunk passed to consume joins
 * m_buffer, unless the format has no markup, and whatever can no longer be part of a call goes out
 * at once. Tagged calls are delivered as soon as their closing tag arrives, while the other two
 * call formats have no end marker and are held until finish. Markup that fails to parse leaves as
 * text, so the markers stay in the buffer until the outcome is known. Call finish once per reply:
 * it settles what is still held and resets the state for the next reply.
 */
#include "ZorvaLocal/Runtime/Text/ToolCallParser.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

constexpr std::string_view openTag = "<tool_call>";
constexpr std::string_view closeTag = "</tool_call>";
constexpr std::string_view pythonTag = "<|python_tag|>";
constexpr std::string_view toolCallsTag = "[TOOL_CALLS]";

// The length of the longest suffix of `text` that is a proper prefix of `marker`.
std::size_t partialSuffix(std::string_view text, std::string_view marker) {
    // Starting at marker.size() - 1 leaves out the complete marker, which callers have already
    // searched for. For "Hi <tool" and "<tool_call>" the result is 5, the bytes to keep back until
    // the next chunk.
    for (std::size_t n = std::min(text.size(), marker.size() - 1); n > 0; --n) {
        if (marker.starts_with(text.substr(text.size() - n))) {
            return n;
        }
    }
    return 0;
}

} // namespace

ToolCallFormat toolCallFormat(std::string_view modelType, std::string_view chatTemplate) {
    const std::string type = core::text::lowercased(modelType);
    // These types use the tagged format whatever their template says.
    if (type == "qwen2" || type == "qwen3" || type == "smollm3") {
        return ToolCallFormat::taggedJSON;
    }
    // The tag is tested first because a template containing it may well mention "tools" too, which
    // would otherwise select bareJSON.
    if (type == "llama") {
        // Llama 2 lineage templates have no tools; Llama 3 asks for a bare JSON call.
        return chatTemplate.find("<tool_call>") != std::string_view::npos
                   ? ToolCallFormat::taggedJSON
               : chatTemplate.find("tools") != std::string_view::npos ? ToolCallFormat::bareJSON
                                                                      : ToolCallFormat::none;
    }
    if (type == "mistral") {
        return chatTemplate.find("[TOOL_CALLS]") != std::string_view::npos
                   ? ToolCallFormat::toolCallsTag
                   : ToolCallFormat::none;
    }
    if (chatTemplate.find("<tool_call>") != std::string_view::npos) {
        return ToolCallFormat::taggedJSON;
    }
    return ToolCallFormat::none;
}

ToolCallParser::ToolCallParser(ToolCallFormat format, std::function<std::string()> makeID)
    : m_format(format)
    , m_makeID(std::move(makeID)) {
    // Calling an empty std::function throws, so a default generator takes its place here and
    // parseCall can call m_makeID without a check.
    if (!m_makeID) {
        m_makeID = [] { return "call_" + core::UUID::random().uuidString(); };
    }
}

void ToolCallParser::emitText(std::vector<Event> &out, std::string_view text) const {
    if (text.empty()) {
        return;
    }
    // Joins neighbouring text into one event, so a rejected block merges with the text before it.
    // This works only within one `out`; text from separate consume calls stays in separate events.
    if (!out.empty()) {
        if (auto *last = std::get_if<Text>(&out.back())) {
            last->text += text;
            return;
        }
    }
    out.push_back(Text{std::string(text)});
}

// Accepts one JSON object with a non-empty string "name"; anything else gives nullopt, which
// callers treat as plain text.
std::optional<core::ToolCall> ToolCallParser::parseCall(std::string_view json) {
    const auto value = core::JSONValue::parse(core::text::trimmed(json));
    if (!value || value->kind() != core::JSONValue::Kind::object) {
        return std::nullopt;
    }
    const auto *name = (*value)["name"];
    if (name == nullptr || name->stringValue() == nullptr || name->stringValue()->empty()) {
        return std::nullopt;
    }
    const core::JSONValue *arguments = (*value)["arguments"];
    // "parameters" is looked up only when the "arguments" key is absent.
    if (arguments == nullptr) {
        arguments = (*value)["parameters"];
    }
    core::ToolCall call;
    call.name = *name->stringValue();
    // A call without arguments is valid and gets an empty object, so call.arguments is an object
    // on every successful path.
    if (arguments == nullptr || arguments->isNull()) {
        call.arguments = core::JSONValue(core::JSONValue::Object{});
    } else if (const auto *text = arguments->stringValue()) {
        // Arguments written as a JSON text inside the JSON.
        auto parsed = core::JSONValue::parse(*text);
        if (!parsed || parsed->kind() != core::JSONValue::Kind::object) {
            return std::nullopt;
        }
        call.arguments = std::move(*parsed);
    } else if (arguments->kind() == core::JSONValue::Kind::object) {
        call.arguments = *arguments;
    } else {
        return std::nullopt;
    }
    const auto *id = (*value)["id"];
    // An identifier that is missing, empty or not a string, such as 7, is replaced by a generated
    // one.
    call.id = id != nullptr && id->stringValue() != nullptr && !id->stringValue()->empty()
                  ? *id->stringValue()
                  : m_makeID();
    return call;
}

// All or nothing: one bad element rejects the whole list, so the caller can give out the untouched
// text instead of a partial set of calls. An empty array is rejected too.
std::optional<std::vector<core::ToolCall>> ToolCallParser::parseCalls(std::string_view json) {
    const std::string_view trimmed = core::text::trimmed(json);
    std::vector<core::ToolCall> calls;
    if (trimmed.starts_with('[')) {
        const auto value = core::JSONValue::parse(trimmed);
        if (!value || value->arrayValue() == nullptr || value->arrayValue()->empty()) {
            return std::nullopt;
        }
        for (const auto &element : *value->arrayValue()) {
            auto call = parseCall(element.serialized());
            if (!call) {
                return std::nullopt;
            }
            calls.push_back(std::move(*call));
        }
        return calls;
    }
    // The whole text is tried before splitting, so a single call with a semicolon inside an
    // argument is not cut apart.
    if (auto call = parseCall(trimmed)) {
        calls.push_back(std::move(*call));
        return calls;
    }
    // Several calls separated by semicolons.
    std::size_t start = 0;
    // The bound includes size() because a trailing semicolon puts start exactly there; substr then
    // yields an empty part, which is skipped, and the loop ends.
    while (start <= trimmed.size()) {
        const std::size_t end = trimmed.find(';', start);
        const auto part = trimmed.substr(start, end == std::string_view::npos ? end : end - start);
        if (!core::text::trimmed(part).empty()) {
            auto call = parseCall(part);
            if (!call) {
                return std::nullopt;
            }
            calls.push_back(std::move(*call));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (calls.empty()) {
        return std::nullopt;
    }
    return calls;
}

// While m_inCall is set, m_buffer begins with the opening tag. Each pass either removes one
// finished block and continues, or returns to wait for more input. With atEnd nothing is held
// back, so the buffer ends up empty.
void ToolCallParser::drainTagged(std::vector<Event> &out, bool atEnd) {
    while (!m_buffer.empty()) {
        if (!m_inCall) {
            const std::size_t open = m_buffer.find(openTag);
            if (open == std::string::npos) {
                const std::size_t hold = atEnd ? 0 : partialSuffix(m_buffer, openTag);
                emitText(out, std::string_view(m_buffer).substr(0, m_buffer.size() - hold));
                m_buffer.erase(0, m_buffer.size() - hold);
                return;
            }
            emitText(out, std::string_view(m_buffer).substr(0, open));
            // Erases only the text before the tag; the tag itself stays so that a failed block can
            // be given out whole.
            m_buffer.erase(0, open);
            m_inCall = true;
        }
        const std::size_t close = m_buffer.find(closeTag);
        if (close == std::string::npos) {
            if (atEnd || m_buffer.size() > maxCallBytes) {
                // Unterminated or oversized: the markup stays text.
                emitText(out, m_buffer);
                m_buffer.clear();
                m_inCall = false;
            }
            return;
        }
        // `block` views m_buffer, so the erase below must come after the call is parsed or the
        // text copied. For "<tool_call>{}</tool_call>" close is 13, and the inner part is the 2
        // bytes from offset 11.
        const std::string_view block =
            std::string_view(m_buffer).substr(0, close + closeTag.size());
        if (auto call = parseCall(block.substr(openTag.size(), close - openTag.size()))) {
            out.push_back(std::move(*call));
        } else {
            emitText(out, block);
        }
        m_buffer.erase(0, block.size());
        m_inCall = false;
    }
}

std::vector<ToolCallParser::Event> ToolCallParser::consume(std::string_view chunk) {
    std::vector<Event> out;
    switch (m_format) {
    case ToolCallFormat::none:
        emitText(out, chunk);
        return out;
    case ToolCallFormat::taggedJSON:
        m_buffer += chunk;
        drainTagged(out, false);
        return out;
    case ToolCallFormat::bareJSON:
        m_buffer += chunk;
        if (!m_decided) {
            const std::string_view rest = core::text::trimmed(m_buffer);
            // Leading whitespace or a beginning such as "<|pyth" could still turn into a call, so
            // it waits in the buffer and nothing is given out yet.
            if (rest.empty() || (pythonTag.starts_with(rest) && rest.size() < pythonTag.size())) {
                return out; // not yet decided
            }
            m_decided = true;
            m_holding =
                rest.starts_with('{') || rest.starts_with('[') || rest.starts_with(pythonTag);
        }
        // An oversized reply stops being held for good: m_decided stays set, so later chunks pass
        // straight through as text.
        if (!m_holding || m_buffer.size() > maxCallBytes) {
            m_holding = false;
            emitText(out, m_buffer);
            m_buffer.clear();
        }
        return out;
    case ToolCallFormat::toolCallsTag:
        m_buffer += chunk;
        if (!m_holding) {
            const std::size_t tag = m_buffer.find(toolCallsTag);
            if (tag != std::string::npos) {
                emitText(out, std::string_view(m_buffer).substr(0, tag));
                m_buffer.erase(0, tag);
                m_holding = true;
            } else {
                // The tag may be split between chunks, so a possible beginning of it is kept back
                // and the rest goes out.
                const std::size_t hold = partialSuffix(m_buffer, toolCallsTag);
                emitText(out, std::string_view(m_buffer).substr(0, m_buffer.size() - hold));
                m_buffer.erase(0, m_buffer.size() - hold);
            }
        }
        if (m_holding && m_buffer.size() > maxCallBytes) {
            emitText(out, m_buffer);
            m_buffer.clear();
        }
        return out;
    }
    return out;
}

std::vector<ToolCallParser::Event> ToolCallParser::finish() {
    std::vector<Event> out;
    switch (m_format) {
    case ToolCallFormat::none:
        break;
    case ToolCallFormat::taggedJSON:
        drainTagged(out, true);
        break;
    case ToolCallFormat::bareJSON:
    case ToolCallFormat::toolCallsTag: {
        std::string_view body = m_buffer;
        // Without m_holding the buffer has at most undecided whitespace or a partial marker, which
        // is given out as text.
        if (m_holding) {
            std::string_view inner = core::text::trimmed(body);
            const std::string_view marker =
                m_format == ToolCallFormat::bareJSON ? pythonTag : toolCallsTag;
            // The marker is optional here, since a bare JSON reply may start directly with its
            // brace or bracket.
            if (inner.starts_with(marker)) {
                inner.remove_prefix(marker.size());
            }
            if (auto calls = parseCalls(inner)) {
                for (auto &call : *calls) {
                    out.push_back(std::move(call));
                }
                break;
            }
        }
        emitText(out, body);
        break;
    }
    }
    // `body` views m_buffer, so clearing has to wait until its text has been copied into `out`.
    m_buffer.clear();
    m_inCall = false;
    m_decided = false;
    m_holding = false;
    return out;
}

} // namespace zorva::local
