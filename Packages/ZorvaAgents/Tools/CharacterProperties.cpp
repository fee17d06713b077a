/*
 * Splits text into user-perceived characters and classifies them with ICU property lookups. The
 * classifiers go through firstScalar(), so marks that follow the first scalar do not change an
 * answer.
 */
#include "ZorvaAgents/Tools/CharacterProperties.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorva::agents::CharacterProperties {

// The views point into the caller's text, whose storage must outlive the result.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    core::text::forEachCharacter(text, [&](std::string_view character) {
        out.push_back(character);
        return true;
    });
    return out;
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) {
        return U'\uFFFD';
    }
    UChar32 scalar = 0;
    int32_t offset = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(character.data()), offset,
            static_cast<int32_t>(character.size()), scalar);
    // U8_NEXT reports an ill-formed sequence as a negative value, which becomes the same
    // replacement character as empty input.
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

bool isWhitespace(std::string_view character) {
    return core::text::isWhitespace(firstScalar(character));
}

bool isLineBreak(std::string_view character) {
    const char32_t scalar = firstScalar(character);
    // CR LF is one character whose first scalar is CR, so the range covers it.
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

bool isLetter(std::string_view character) {
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isLetterOrNumber(std::string_view character) {
    const auto scalar = static_cast<UChar32>(firstScalar(character));
    // The test takes in numeric types beyond decimal digits, so a character such as ½ passes.
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace zorva::agents::CharacterProperties
