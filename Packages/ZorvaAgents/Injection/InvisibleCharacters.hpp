#pragma once

namespace zorva::agents {

// The format characters the scanner drops before matching: soft hyphen, zero-width and
// directional marks, embeddings and overrides, word joiner and invisible operators, byte-order
// mark. The directional isolates stay.
[[nodiscard]] constexpr bool isInvisible(char32_t c) {
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// The same set as an ICU character class.
inline constexpr const char *invisibleClass =
    "[\\u00AD\\u200B-\\u200F\\u202A-\\u202E\\u2060-\\u2064\\uFEFF]";

} // namespace zorva::agents
