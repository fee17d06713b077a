/*
 * Writes a double as its shortest round-trip text, picking plain or exponent form by magnitude.
 */
#include "ZorvaPersistence/Support/DecimalText.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace zorva::persistence {

std::string decimalText(double value) {
    // A NaN's sign means nothing, and the processor's own NaN (0.0 / 0.0) has it set.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return core::numbers::shortest(value);
    }
    const double magnitude = std::fabs(value);
    std::array<char, 400> buffer{};
    // Zero is ruled out first, as it would otherwise count as below 0.0001 and get an exponent.
    // The upper bound is exclusive: 2^54 itself is still written in plain form.
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude > 0x1p54)) {
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific);
        return {buffer.data(), result.ptr};
    }
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string out(buffer.data(), result.ptr);
    // Whole numbers come out without a point, so 12 becomes "12.0".
    if (out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

} // namespace zorva::persistence
