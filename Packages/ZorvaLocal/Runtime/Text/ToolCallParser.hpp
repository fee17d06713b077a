#pragma once

#include "ZorvaCore/Domain/ToolCall.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorva::local {

// How a model family writes tool calls in its output, as its chat template asks for them.
enum class ToolCallFormat {
    none,         // no tool-call markup (Gemma 3, Phi-3): all output is text
    taggedJSON,   // <tool_call>{"name": ..., "arguments": {...}}</tool_call> (Qwen, SmolLM 3)
    bareJSON,     // a reply that is {"name": ..., "parameters": {...}} (Llama 3)
    toolCallsTag, // [TOOL_CALLS] [{"name": ..., "arguments": {...}, "id": ...}] (Mistral)
};

// The format of a model type; the template's own markup decides for types without one.
[[nodiscard]] ToolCallFormat toolCallFormat(std::string_view modelType,
                                            std::string_view chatTemplate);

// Splits streamed model output into text and whole tool calls. Text around calls is kept in
// order; markup that does not parse as a call is given out as text, never dropped.
class ToolCallParser {
public:
    struct Text {
        std::string text;
        friend bool operator==(const Text &, const Text &) = default;
    };
    using Event = std::variant<Text, core::ToolCall>;

    // `makeID` names calls whose markup carries no identifier ("call_" and a random UUID when
    // empty).
    explicit ToolCallParser(ToolCallFormat format, std::function<std::string()> makeID = {});

    [[nodiscard]] std::vector<Event> consume(std::string_view chunk);
    [[nodiscard]] std::vector<Event> finish();

    // A call block longer than this is given out as text.
    static constexpr std::size_t maxCallBytes = std::size_t{1} << 20;

private:
    void emitText(std::vector<Event> &out, std::string_view text) const;
    [[nodiscard]] std::optional<core::ToolCall> parseCall(std::string_view json);
    [[nodiscard]] std::optional<std::vector<core::ToolCall>> parseCalls(std::string_view json);
    void drainTagged(std::vector<Event> &out, bool atEnd);

    ToolCallFormat m_format;
    std::function<std::string()> m_makeID;
    std::string m_buffer;
    bool m_inCall = false;  // taggedJSON: inside <tool_call>
    bool m_decided = false; // bareJSON: whether the reply is JSON has been decided
    bool m_holding = false; // bareJSON / toolCallsTag: holding everything to the end
};

} // namespace zorva::local
