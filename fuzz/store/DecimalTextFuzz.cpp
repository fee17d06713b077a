// Any double as the export tables write it: the text reads back as the same value, and plain
// decimal text has a digit after its point.
#include "ZorvaPersistence/Support/DecimalText.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < sizeof(double)) {
        return 0;
    }
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string text = zorva::persistence::decimalText(value);
    if (std::isnan(value)) {
        if (text != "nan") {
            __builtin_trap();
        }
        return 0;
    }
    if (std::isinf(value)) {
        if (text != (value > 0 ? "inf" : "-inf")) {
            __builtin_trap();
        }
        return 0;
    }
    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    if (read.ec != std::errc{} || read.ptr != text.data() + text.size() || back != value ||
        std::signbit(back) != std::signbit(value)) {
        __builtin_trap();
    }
    const auto point = text.find('.');
    if (text.find('e') == std::string::npos &&
        (point == std::string::npos || point + 1 == text.size())) {
        __builtin_trap();
    }
    return 0;
}
