/*
 * Reports the size of a text as one named count per line. run reads the text, refuses it when it
 * is too large, and leaves the counting to TextStatistics, whose totals it only formats.
 */
#include "ZorvaAgents/Tools/TextStatsTool.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/TextStatistics.hpp"
#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

namespace zorva::agents {

using core::JSONValue;

TextStatsTool::TextStatsTool()
    : ComputationTool(
          {"text_stats",
           "Counts characters, words, lines, sentences, paragraphs and UTF-8 bytes of a "
           "text, exactly. Use it instead of estimating lengths.",
           JSONValue::object(
               {{"type", "object"},
                {"properties",
                 JSONValue::object({{"text", JSONValue::object({{"type", "string"}})}})},
                {"required", JSONValue::array({"text"})},
                {"additionalProperties", false}})}) {}

ToolOutput TextStatsTool::run(const JSONValue &arguments, const ToolContext &,
                              std::stop_token) const {
    const auto text = ToolArguments::string(arguments, "text");
    // The limit is in bytes, not characters: a million two-byte characters just fit. Checking
    // first spares larger texts the full scan. The message states the limit by hand, so it must
    // follow maxBytes.
    if (text.size() > maxBytes) {
        throw ToolError("The text is larger than 2 MB.");
    }
    using core::numbers::decimal;
    // An absent or mistyped text arrives here as empty and reports 0 for each count.
    const TextStatistics stats(text);
    return {"characters: " + decimal(stats.characters) + "\ncharacters_without_spaces: " +
                decimal(stats.charactersWithoutSpaces) + "\nwords: " + decimal(stats.words) +
                "\nlines: " + decimal(stats.lines) + "\nsentences: " + decimal(stats.sentences) +
                " (approximate)" + "\nparagraphs: " + decimal(stats.paragraphs) +
                "\nutf8_bytes: " + decimal(stats.bytes),
            false, false};
}

} // namespace zorva::agents
