#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Numbers to and from text, the same in every process locale, and sums that cannot wrap.
namespace zorva::core::numbers {

// Shortest text that reads back as the same double ("0.5", "1e-07", "inf").
[[nodiscard]] std::string shortest(double value);

// The text printf's "%.<precision>g" writes in the C locale ("1e+300", "17.78", "inf").
[[nodiscard]] std::string general(double value, int precision);

// Decimal text of an integer, without grouping.
[[nodiscard]] std::string decimal(std::int64_t value);

// A byte count as every screen and message writes it, in units of 1,024 bytes named KB, MB and GB:
// from 1 GB with one decimal ("4.2 GB"), else whole megabytes ("665 MB"), kilobytes ("12 KB") or
// bytes ("1 byte", "999 bytes"); zero is "0 KB" and a negative count takes a minus sign. The
// unit is chosen before rounding, so a count just below 1 GB reads "1024 MB".
[[nodiscard]] std::string byteCount(std::int64_t bytes);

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

// a + b and a − b, stopping at the ends of the 64-bit range instead of wrapping.
[[nodiscard]] constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

[[nodiscard]] constexpr std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

} // namespace zorva::core::numbers
