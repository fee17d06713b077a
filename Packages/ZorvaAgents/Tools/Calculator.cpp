#include "ZorvaAgents/Tools/Calculator.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <cmath>

namespace zorva::agents {
namespace {

// Reals below this size that are whole are written as integers.
constexpr double largestPlainInteger = 1e15;

} // namespace

std::string Calculator::format(const CalcValue &value) {
    if (value.isInteger()) {
        return core::numbers::decimal(value.integerValue());
    }
    const double real = value.toDouble();
    if (real == 0) {
        return "0";
    }
    if (std::isfinite(real) && real == std::trunc(real) && std::fabs(real) < largestPlainInteger) {
        return core::numbers::decimal(static_cast<std::int64_t>(real));
    }
    return core::numbers::general(real, 15);
}

} // namespace zorva::agents
