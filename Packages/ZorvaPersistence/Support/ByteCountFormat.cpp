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

constexpr std::array<Unit, 6> units{{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

std::string withoutTrailingZeros(std::string text) {
    if (text.find('.') == std::string::npos) {
        return text;
    }
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string formatFileByteCount(std::int64_t bytes) {
    if (bytes < 0) {
        std::string negative(1, '-');
        negative += formatFileByteCount(bytes == INT64_MIN ? INT64_MAX : -bytes);
        return negative;
    }
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return fmt::format("{} bytes", bytes);
    }
    std::size_t index = 0;
    double scale = 1000.0;
    while (index + 1 < units.size() && static_cast<double>(bytes) >= scale * 1000.0) {
        scale *= 1000.0;
        ++index;
    }
    for (;; ++index, scale *= 1000.0) {
        const Unit &unit = units[index];
        const double value = static_cast<double>(bytes) / scale;
        const double step = std::pow(10.0, unit.fractionDigits);
        // 999,999 bytes rounds to "1000 KB": show it as the next unit instead.
        if (std::round(value * step) / step >= 1000.0 && index + 1 < units.size()) {
            continue;
        }
        const std::string number = fmt::format("{:.{}f}", value, unit.fractionDigits);
        return fmt::format("{} {}", withoutTrailingZeros(number), unit.name);
    }
}

} // namespace zorva::persistence
