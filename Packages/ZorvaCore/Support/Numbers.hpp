#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers to and from text, the same in every process locale.
namespace zorva::core::numbers {

// Shortest text that reads back as the same double ("0.5", "1e-07", "inf").
[[nodiscard]] std::string shortest(double value);

// Decimal text of an integer, without grouping.
[[nodiscard]] std::string decimal(std::int64_t value);

// What a literal beyond the range of a double reads as.
enum class OutOfRange {
    unreadable, // absent
    saturated,  // ±infinity when too large, ±0 when too small, as the C conversion reads it
};

// The whole text as one floating-point literal in C-library syntax (sign, decimal or 0x hex
// form, inf/infinity/nan); absent for empty text, leading white space or trailing characters.
[[nodiscard]] std::optional<double> parseDouble(std::string_view text,
                                                OutOfRange outOfRange = OutOfRange::unreadable);

// The whole text as a decimal integer with optional sign; absent otherwise or on overflow.
[[nodiscard]] std::optional<std::int64_t> parseInt(std::string_view text);

} // namespace zorva::core::numbers
