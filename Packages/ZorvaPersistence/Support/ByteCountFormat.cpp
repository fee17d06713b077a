/*
 * Formats a byte count as a short number with a unit. The two public functions only choose the
 * base; formatByteCount() settles the sign and the small counts first, then finds the unit by
 * repeated scaling and moves up when rounding would fill it.
 */
#include "ZorvaPersistence/Support/ByteCountFormat.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace zorva::persistence {

namespace {

struct Unit {
    std::string_view name;
    int fractionDigits;
};

// The order matters: index 0 is the base itself and each further entry one power more. An int64_t
// ends near 9.2 EB, so the list needs no larger unit.
constexpr std::array<Unit, 6> units{{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

std::string withoutTrailingZeros(std::string text) {
    // Without a point the zeros carry value: "10" must not become "1".
    if (text.find('.') == std::string::npos) {
        return text;
    }
    // The point stops this loop at the latest: "1.50" becomes "1.5", and "2.00" becomes "2.",
    // whose point is then dropped.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Units of `base` bytes: 1000 for file sizes, 1024 for memory.
std::string formatByteCount(std::int64_t bytes, double base) {
    if (bytes < 0) {
        std::string negative(1, '-');
        // Negating INT64_MIN would overflow, so INT64_MAX takes its place; the one byte of
        // difference is lost in rounding.
        negative += formatByteCount(bytes == INT64_MIN ? INT64_MAX : -bytes, base);
        return negative;
    }
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (static_cast<double>(bytes) < base) {
        return fmt::format("{} bytes", bytes);
    }
    std::size_t index = 0;
    double scale = base;
    while (index + 1 < units.size() && static_cast<double>(bytes) >= scale * base) {
        scale *= base;
        ++index;
    }
    for (;; ++index, scale *= base) {
        const Unit &unit = units[index];
        const double value = static_cast<double>(bytes) / scale;
        // Rounds to the digits this unit shows: 999,960,000 at base 1000 is 999.96 MB, which
        // rounds to 1000.0, so the loop goes on and prints "1 GB".
        const double step = std::pow(10.0, unit.fractionDigits);
        // 999,999 bytes rounds to "1000 KB": show it as the next unit instead.
        if (std::round(value * step) / step >= base && index + 1 < units.size()) {
            continue;
        }
        const std::string number = fmt::format("{:.{}f}", value, unit.fractionDigits);
        return fmt::format("{} {}", withoutTrailingZeros(number), unit.name);
    }
}

} // namespace

std::string formatFileByteCount(std::int64_t bytes) {
    return formatByteCount(bytes, 1000.0);
}

std::string formatMemoryByteCount(std::int64_t bytes) {
    return formatByteCount(bytes, 1024.0);
}

} // namespace zorva::persistence
