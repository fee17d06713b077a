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

// The whole text as one floating-point literal in C-library syntax (sign, decimal or 0x hex
// form, inf/infinity/nan); absent for empty text, leading white space, trailing characters, or
// a value outside the range of a double.
[[nodiscard]] std::optional<double> parseDouble(std::string_view text);

// The whole text as a decimal integer with optional sign; absent otherwise or on overflow.
[[nodiscard]] std::optional<std::int64_t> parseInt(std::string_view text);

} // namespace zorva::core::numbers
