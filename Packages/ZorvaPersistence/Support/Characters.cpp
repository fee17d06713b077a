/*
 * Splits UTF-8 text into characters, tests them and joins them again. The views from split() point
 * into the given text, which must outlive them, while join() copies into a new string.
 */
#include "ZorvaPersistence/Support/Characters.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorva::persistence::characters {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    core::text::forEachCharacter(text, [&](std::string_view c) {
        out.push_back(c);
        return true;
    });
    return out;
}

char32_t firstScalar(std::string_view character) noexcept {
    if (character.empty()) {
        // An empty character and a real U+0000 both give 0.
        return 0;
    }
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t *>(character.data()), offset,
            static_cast<std::int32_t>(character.size()), scalar);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

bool isWhitespace(std::string_view character) noexcept {
    // Only the first scalar counts; marks that follow it in the same character are ignored.
    return core::text::isWhitespace(firstScalar(character));
}

bool hasLetterOrNumber(std::string_view text) noexcept {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        // Moves offset forward even over ill-formed bytes, so the loop ends on broken text too.
        U8_NEXT(bytes, offset, length, scalar);
        // Ill-formed bytes give a negative scalar and are passed over. The number mask takes in
        // more than digits, so "½" counts.
        if (scalar >= 0 && (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            return true;
        }
    }
    return false;
}

std::string join(const std::vector<std::string_view> &chars, std::size_t begin, std::size_t end) {
    std::string out;
    // An end past the vector is clipped, and a begin at or after the end gives an empty string.
    for (std::size_t i = begin; i < end && i < chars.size(); ++i) {
        out += chars[i];
    }
    return out;
}

} // namespace zorva::persistence::characters
