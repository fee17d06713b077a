// Expressions from a model: evaluated and formatted, or refused with a CalculatorError.
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaAgents/Tools/CalculatorError.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::agents::AngleUnit;
using zorva::agents::Calculator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte is spent on the angle unit, so an empty input must stop here; size - 1 would
    // otherwise wrap to the largest size_t.
    if (size == 0) {
        return 0;
    }
    // Only the lowest bit counts: 0x31 gives degrees, 0x30 radians.
    const auto angle = (data[0] & 1) != 0 ? AngleUnit::degrees : AngleUnit::radians;
    const std::string_view expression(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        (void)Calculator::compute(expression, angle);
    } catch (const zorva::agents::CalculatorError &) {
    }
    return 0;
}
