#pragma once

#include "ZorvaAgents/Tools/CalcValue.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::agents {

// The unit of trigonometric arguments and results.
enum class AngleUnit { radians, degrees };

[[nodiscard]] std::string_view rawValue(AngleUnit unit) noexcept;
[[nodiscard]] std::optional<AngleUnit> angleUnitFromRawValue(std::string_view text) noexcept;

// A recursive-descent evaluator of one arithmetic expression that keeps values exact 64-bit
// integers while it can, and the one number text of the built-in tools.
class Calculator {
public:
    // Characters of an expression.
    static constexpr std::size_t maxLength = 1000;
    // Nesting levels; also bounds the recursion.
    static constexpr int maxDepth = 64;
    static constexpr std::array<std::string_view, 30> functionNames = {
        "sqrt",  "cbrt",  "abs",  "ln",   "log10",     "log2", "log",  "exp",  "sin",   "cos",
        "tan",   "asin",  "acos", "atan", "atan2",     "sinh", "cosh", "tanh", "floor", "ceil",
        "round", "trunc", "min",  "max",  "factorial", "nCr",  "nPr",  "mod",  "gcd",   "lcm"};

    // Throws CalculatorError.
    [[nodiscard]] static CalcValue evaluate(std::string_view expression,
                                            AngleUnit angle = AngleUnit::radians);
    // Digits of an integer; "0" for a zero real; digits of a whole real below 10^15; else the
    // "%.15g" text.
    [[nodiscard]] static std::string format(const CalcValue &value);
    // evaluate, then format.
    [[nodiscard]] static std::string compute(std::string_view expression,
                                             AngleUnit angle = AngleUnit::radians);

private:
    Calculator(std::vector<std::string> chars, AngleUnit angle);

    // Skips white space; the next character, or absent at the end.
    [[nodiscard]] std::optional<std::string_view> peek();
    // Counts one nesting level until the returned guard ends.
    struct Level {
        int *depth;
        ~Level() { --*depth; }
    };
    [[nodiscard]] Level enter();
    CalcValue expr();
    CalcValue term();
    CalcValue unary();
    CalcValue postfix();
    CalcValue primary();
    CalcValue number();
    CalcValue call(const std::string &name, const std::vector<CalcValue> &args) const;
    [[noreturn]] void unexpected() const;

    static CalcValue divide(const CalcValue &a, const CalcValue &b);
    static CalcValue power(const CalcValue &base, const CalcValue &exponent);
    static CalcValue factorial(const CalcValue &value);
    static std::int64_t integer(const CalcValue &value, std::string_view name);
    static CalcValue arrangements(const CalcValue &n, const CalcValue &k, bool choose,
                                  std::string_view name);
    static CalcValue checked(const CalcValue &value);

    // The normalised expression, one user-perceived character each.
    std::vector<std::string> m_chars;
    // The next character.
    std::size_t m_i = 0;
    int m_depth = 0;
    AngleUnit m_angle;
};

} // namespace zorva::agents
