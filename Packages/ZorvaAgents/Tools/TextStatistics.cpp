#include "ZorvaAgents/Tools/TextStatistics.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorva::agents {
namespace {

// A character's properties are those of its first scalar.
char32_t firstScalar(std::string_view character) {
    UChar32 scalar = 0;
    int32_t offset = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(character.data()), offset,
            static_cast<int32_t>(character.size()), scalar);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

bool isLetterOrNumber(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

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
    const auto endLine = [&] {
        if (!lineIsBlank && previousLineBlank) {
            ++paragraphs;
        }
        previousLineBlank = lineIsBlank;
        lineIsBlank = true;
    };
    core::text::forEachCharacter(text, [&](std::string_view character) {
        const char32_t scalar = firstScalar(character);
        const bool white = core::text::isWhitespace(scalar);
        const bool letter = isLetterOrNumber(scalar);
        ++characters;
        lastWasLineBreak = isLineBreak(scalar);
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
    lines = characters == 0 ? 0 : pieces - (lastWasLineBreak ? 1 : 0);
}

} // namespace zorva::agents
