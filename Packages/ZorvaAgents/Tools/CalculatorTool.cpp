/*
 * Offers the calculator as a tool. The constructor hands a fixed definition to the base class,
 * with the name, the description and the argument schema. A call to run() reads the angle unit and
 * the expression, lets Calculator::compute evaluate and format in one step, and returns that text.
 */
#include "ZorvaAgents/Tools/CalculatorTool.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaAgents/Tools/CalculatorError.hpp"
#include "ZorvaAgents/Tools/ToolArguments.hpp"

namespace zorva::agents {
namespace {

using core::JSONValue;

// The functions are spelled out by hand in the description, so a change to
// Calculator::functionNames needs the same change here. The length limit needs no such care, as it
// is taken from Calculator::maxLength.
core::ToolDefinition calculatorDefinition() {
    const auto properties = JSONValue::object({
        {"expression",
         JSONValue::object({{"type", "string"},
                            {"minLength", 1},
                            {"maxLength", static_cast<std::int64_t>(Calculator::maxLength)},
                            {"description", "For example (3 + 4) * 2 ^ 3 or nCr(52, 5)"}})},
        {"angle_unit",
         JSONValue::object(
             {{"type", "string"},
              {"enum", JSONValue::array({"radians", "degrees"})},
              {"description", "Unit for trigonometric functions. Default: radians."}})},
    });
    return {"calculator",
            "Evaluates one arithmetic expression exactly. Operators: + - * / ^ % (remainder) and "
            "! (factorial), with parentheses. Constants: pi, e, tau. Functions: sqrt cbrt abs ln "
            "log10 log2 log(x, base) exp sin cos tan asin acos atan atan2 sinh cosh tanh floor "
            "ceil round(x, digits) trunc min max factorial nCr nPr mod gcd lcm. Numbers only: no "
            "variables, no code.",
            JSONValue::object({{"type", "object"},
                               {"properties", properties},
                               {"required", JSONValue::array({"expression"})},
                               {"additionalProperties", false}})};
}

} // namespace

CalculatorTool::CalculatorTool()
    : ComputationTool(calculatorDefinition()) {}

ToolOutput CalculatorTool::run(const JSONValue &arguments, const ToolContext &,
                               std::stop_token) const {
    // Text other than exactly "degrees" selects radians, so "Degrees" does too, and no error is
    // raised at this step.
    const auto angle = ToolArguments::string(arguments, "angle_unit") == "degrees"
                           ? AngleUnit::degrees
                           : AngleUnit::radians;
    // Only CalculatorError is turned into a ToolError, with its sentence as the message; other
    // exceptions pass through as they are.
    try {
        return {Calculator::compute(ToolArguments::string(arguments, "expression"), angle), false,
                false};
    } catch (const CalculatorError &error) {
        throw ToolError(error.errorDescription());
    }
}

} // namespace zorva::agents
