#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 steps the tokenizer and the template engine share.
namespace zorva::local::utf8 {

[[nodiscard]] std::string encode(char32_t scalar);

// The scalar at `at`, advancing past it; absent (advancing one byte) for an ill-formed sequence.
[[nodiscard]] std::optional<char32_t> next(std::string_view text, std::size_t &at);

// The byte length of the character that starts with `lead` (1 for a stray byte).
[[nodiscard]] std::size_t sequenceLength(unsigned char lead) noexcept;

// The length of the longest prefix that does not end inside an incomplete character.
[[nodiscard]] std::size_t completePrefix(std::string_view text) noexcept;

} // namespace zorva::local::utf8
