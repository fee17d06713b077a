#pragma once

#include "ZorvaAgents/Tools/CalcValue.hpp"

#include <string>

namespace zorva::agents {

// The calculator's exact evaluator and the one number text of the built-in tools.
class Calculator {
public:
    // Digits of an integer; "0" for a zero real; digits of a whole real below 10^15; else the
    // "%.15g" text.
    [[nodiscard]] static std::string format(const CalcValue &value);
};

} // namespace zorva::agents
