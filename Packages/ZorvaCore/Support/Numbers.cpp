/*
 * Turns numbers into text and text into numbers through std::to_chars, std::from_chars and fmt,
 * which do not consult the process locale here. The parsers handle a leading "+" themselves,
 * because from_chars refuses one, and accept a text only if it is used up to its last character. A
 * double out of range is either absent or, when the caller asks for it, settled by saturatedValue.
 */
#include "ZorvaCore/Support/Numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace zorva::core::numbers {
namespace {

// A syntactically whole literal that a double cannot hold: infinity when it is too large, zero
// when it is too small.
double saturatedValue(std::string_view body, std::chars_format format) {
    long double wide = 0;
    const auto *end = body.data() + body.size();
    const auto result = std::from_chars(body.data(), end, wide, format);
    // Where long double is wider than double, "1e400" is read here and becomes infinity, while
    // "1e-400" becomes zero in the cast.
    if (result.ec == std::errc{} && result.ptr == end) {
        return std::fabs(wide) > std::numeric_limits<double>::max()
                   ? std::numeric_limits<double>::infinity()
                   : static_cast<double>(wide);
    }
    // Past even long double: the sign of the exponent tells large from small.
    const auto marker = body.find_last_of(format == std::chars_format::hex ? "pP" : "eE");
    // For "1e-5000" the character after the marker is "-", so the result is zero; for "1e5000" it
    // is a digit, so the result is infinity. The caller has already removed the sign of the number
    // itself.
    const bool small =
        marker != std::string_view::npos && marker + 1 < body.size() && body[marker + 1] == '-';
    return small ? 0.0 : std::numeric_limits<double>::infinity();
}

} // namespace

std::string byteCount(std::int64_t bytes) {
    if (bytes < 0) {
        // The magnitude of the lowest count does not fit; one byte less reads the same.
        return "-" + byteCount(bytes == std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : -bytes);
    }
    if (bytes == 0) {
        return "0 KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    constexpr std::int64_t kilo = 1024;
    if (bytes < kilo) {
        return decimal(bytes) + " bytes";
    }
    const auto value = static_cast<double>(bytes);
    // The format rounds to a whole number: 12,288 bytes give "12 KB", and 1,048,575 bytes, still
    // below the next unit, give "1024 KB".
    if (bytes < kilo * kilo) {
        return fmt::format("{:.0f} KB", value / kilo);
    }
    if (bytes < kilo * kilo * kilo) {
        return fmt::format("{:.0f} MB", value / (kilo * kilo));
    }
    return fmt::format("{:.1f} GB", value / (kilo * kilo * kilo));
}

std::string shortest(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

std::string general(double value, int precision) {
    std::array<char, 64> buffer{};
    // At most 50 digits keep every text inside the buffer.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, std::clamp(precision, 0, 50));
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    return {buffer.data(), result.ptr};
}

std::string decimal(std::int64_t value) {
    // The longest value, the lowest 64-bit integer, takes 20 characters with its sign.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

std::optional<double> parseDouble(std::string_view text, OutOfRange outOfRange) {
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars would accept a "-" here, so without this test "+-1" and "--1" would pass as
    // numbers.
    if (body.empty() || body.front() == '+' || body.front() == '-') {
        return std::nullopt;
    }
    auto format = std::chars_format::general;
    // from_chars reads hex digits without their "0x", so the prefix is cut off. A bare "0x" stays
    // in the general format, where reading stops at the "x" and the text is refused.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
        format = std::chars_format::hex;
        if (body.empty() || body.front() == '+' || body.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto *end = body.data() + body.size();
    const auto result = std::from_chars(body.data(), end, value, format);
    // Also catches text that is no number, for which ptr stays at the start. A literal out of
    // range is still consumed whole, so it passes on to the next test.
    if (result.ptr != end) {
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range && outOfRange == OutOfRange::saturated) {
        value = saturatedValue(body, format);
    } else if (result.ec != std::errc{}) {
        return std::nullopt;
    }
    // Negating last keeps the sign of a zero: "-0" gives -0.0.
    return negative ? -value : value;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Once "+" is gone, from_chars would read "+-5" as -5.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // A lone "+" is empty by now, and 9223372036854775808 is refused as out of range.
    if (text.empty() || result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace zorva::core::numbers
