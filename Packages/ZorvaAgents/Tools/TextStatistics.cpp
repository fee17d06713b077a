/*
 * Counts a text in one pass over its characters. Flags carry the state of the current word,
 * sentence and line from one character to the next, and each of these is counted when it ends. The
 * last ones may have no closing character, so the constructor settles them after the loop.
 */
#include "ZorvaAgents/Tools/TextStatistics.hpp"

#include "ZorvaAgents/Tools/CharacterProperties.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents {
namespace {

bool isTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

} // namespace

TextStatistics::TextStatistics(std::string_view text)
    : bytes(static_cast<std::int64_t>(text.size())) {
    bool wordHasLetter = false;
    bool sentenceHasLetter = false;
    bool lineIsBlank = true;
    bool previousLineBlank = true;
    bool lastWasLineBreak = false;
    std::int64_t pieces = 1;
    // A paragraph is counted at the end of a non-blank line that follows a blank line or the start
    // of the text.
    const auto endLine = [&] {
        if (!lineIsBlank && previousLineBlank) {
            ++paragraphs;
        }
        previousLineBlank = lineIsBlank;
        lineIsBlank = true;
    };
    core::text::forEachCharacter(text, [&](std::string_view character) {
        const bool white = CharacterProperties::isWhitespace(character);
        const bool letter = CharacterProperties::isLetterOrNumber(character);
        ++characters;
        lastWasLineBreak = CharacterProperties::isLineBreak(character);
        if (white) {
            if (wordHasLetter) {
                ++words;
            }
            wordHasLetter = false;
        } else {
            ++charactersWithoutSpaces;
            wordHasLetter = wordHasLetter || letter;
            lineIsBlank = false;
        }
        if (isTerminator(character)) {
            // In "Wait..." only the first dot counts, as no letter stands between it and the
            // others.
            if (sentenceHasLetter) {
                ++sentences;
            }
            sentenceHasLetter = false;
        } else if (letter) {
            sentenceHasLetter = true;
        }
        if (lastWasLineBreak) {
            ++pieces;
            endLine();
        }
        return true;
    });
    endLine();
    if (wordHasLetter) {
        ++words;
    }
    if (sentenceHasLetter) {
        ++sentences;
    }
    // A trailing break opens no new line: two lines that both end in a break make 3 pieces but 2
    // lines.
    lines = characters == 0 ? 0 : pieces - (lastWasLineBreak ? 1 : 0);
}

} // namespace zorva::agents
