/*
 * Pins down what the calculator answers: the value and number kind of an expression, the exact
 * wording of each refusal listed, the text form of results, and the behaviour of the tool that
 * wraps it. The first three tests walk a table of cases and stream the expression into the
 * assertion, so a broken row names itself. Expected errors go through one helper that turns a
 * thrown CalculatorError into its text. The tests share only constants, so they can run in any
 * order.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaAgents/Tools/CalculatorError.hpp"
#include "ZorvaAgents/Tools/CalculatorTool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace calculatorTests {

using core::JSONValue;

// Gives the text of the CalculatorError that the expression raises. An expression that evaluates
// after all is recorded as a test failure and returns an empty text, so the loop of cases carries
// on. Other exception types are not caught here and end the test.
std::string failure(const std::string &expression, AngleUnit angle = AngleUnit::radians) {
    try {
        (void)Calculator::evaluate(expression, angle);
    } catch (const CalculatorError &error) {
        return error.errorDescription();
    }
    ADD_FAILURE() << expression << " evaluated";
    return {};
}

// Starts with the closing quote because callers put the opening quote and the name in front, as in
// “foo + tail. The message is compared whole, so a function added, removed or moved in the
// calculator's list must be changed here too.
const std::string unknownTail =
    "\u201d. Constants: pi, e, tau. Functions: sqrt, cbrt, abs, ln, log10, log2, log, exp, sin, "
    "cos, tan, asin, acos, atan, atan2, sinh, cosh, tanh, floor, ceil, round, trunc, min, max, "
    "factorial, nCr, nPr, mod, gcd, lcm.";

// Powers bind to the right and before a leading minus, and a factorial binds before both: 2^3^2 is
// 2^9 = 512, -2^2 is -(4), 2^3! is 2^6 = 64 and -3! is -(6).
TEST(Calculator, EvaluatesExactlyWhileItCan) {
    struct Case {
        const char *expression;
        // States the number kind along with the value. Whole inputs stay integers while the result
        // fits 64 bits, so 6/3 is the integer 2, 7/2 the real 3.5, and 9223372036854775807 + 1 a
        // real.
        CalcValue value;
    };
    const auto i = CalcValue::integer;
    const auto r = CalcValue::real;
    // The two remainders differ for negative operands: -7 % 3 keeps the sign of the left side and
    // is -1, while mod(-7, 3) is 2. Halves round away from zero, so round(-2.5) is -3, and
    // negative places round left of the point, so round(1234, -2) is 1200. The smallest 64-bit
    // integer is included because its magnitude does not fit the type; gcd with 0 gives
    // 9223372036854775807.
    const Case cases[] = {
        {"7/2", r(3.5)},
        {"6/3", i(2)},
        {"2^10", i(1024)},
        {"2^-2", r(0.25)},
        {"-2^2", i(-4)},
        {"2^3^2", i(512)},
        {"2^3!", i(64)},
        {"-3!", i(-6)},
        {"3!!", i(720)},
        {"9223372036854775807 + 1", r(9223372036854775808.0)},
        {"2^62", i(4611686018427387904)},
        {"-9223372036854775807 - 1", i(std::numeric_limits<std::int64_t>::min())},
        {"007", i(7)},
        {"99999999999999999999", r(1e20)},
        {"sqrt(16)", i(4)},
        {"sqrt(16.0)", r(4)},
        {"cbrt(27)", i(3)},
        {"cbrt(-27)", i(-3)},
        {"abs(-5)", i(5)},
        {"sin(pi)", r(0)},
        {"log(100)", r(2)},
        {"log(8, 2)", r(3)},
        {"ln(e)", r(1)},
        {"20!", i(2432902008176640000)},
        {"round(2.5)", i(3)},
        {"round(-2.5)", i(-3)},
        {"round(1234.5678, 2)", r(1234.57)},
        {"round(1234, -2)", i(1200)},
        {"floor(-2.5)", i(-3)},
        {"ceil(2.1)", i(3)},
        {"trunc(-2.7)", i(-2)},
        {"-7 % 3", i(-1)},
        {"5 % -1", i(0)},
        {"mod(-7, 3)", i(2)},
        {"mod(7, -1)", i(0)},
        {"gcd(12, 18, 27)", i(3)},
        {"gcd(-9223372036854775807 - 1, 0)", i(9223372036854775807)},
        {"lcm(4, 6)", i(12)},
        {"lcm(4, 0, 6)", i(0)},
        {"nCr(10, 3)", i(120)},
        {"nPr(5, 7)", i(0)},
        {"nPr(5, 2)", i(20)},
        {"3 \u00d7 4 \u00f7 2", i(6)},
        {"2 ** 3", i(8)},
        {"\u221a(9)", i(3)},
        {"10 \u2212 \u03c0", r(10 - 3.141592653589793)},
        {"min(2, 2.0)", i(2)},
        {"max(1, 2.5)", r(2.5)},
        {"PI", r(3.141592653589793)},
        {" Sqrt( 4 )\n", i(2)},
        {"0^0", i(1)},
        {"1e3", r(1000)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Calculator::evaluate(c.expression), c.value) << c.expression;
    }
    // Plain double arithmetic on 30·pi/180 gives 0.49999999999999994, whereas the answer expected
    // here is 0.5.
    EXPECT_EQ(Calculator::evaluate("sin(30)", AngleUnit::degrees), CalcValue::real(0.5));
    // The unit also applies to the results of inverse functions: atan(1) comes back as 45 rather
    // than pi/4.
    EXPECT_EQ(Calculator::evaluate("atan(1)", AngleUnit::degrees), CalcValue::real(45));
    // 31 nested pairs of parentheses fit the depth limit.
    EXPECT_EQ(Calculator::evaluate(std::string(31, '(') + "1" + std::string(31, ')')),
              CalcValue::integer(1));
}

// Messages are compared whole, since a caller corrects its expression from them. Argument counts
// are reported under the lower-case function name even when the input was written SQRT.
TEST(Calculator, FailuresNameWhatToChange) {
    struct Case {
        std::string expression;
        std::string message;
    };
    // Positions count from 1 and include spaces: in "2 # 3" the # is at 3. Symbols are spelled out
    // before parsing, which is why 2π complains about “p” and √9 about the single name sqrt9. An
    // infinite intermediate value is let through, so 1e308*10 - 1e308*10 ends as infinity minus
    // infinity, "undefined", while 10^400 ends as "too large". The 64 levels in the last message
    // are not pairs of parentheses: 31 pairs pass and 32 do not.
    const Case cases[] = {
        {"", "Syntax error: the expression is empty."},
        {"   ", "Syntax error: the expression is empty."},
        {"2+", "Syntax error: the expression ends too early."},
        {"(1+2", "Syntax error: a closing parenthesis is missing."},
        {"max(1, 2", "Syntax error: a closing parenthesis is missing after the arguments of max."},
        {"2 # 3", "Syntax error: unexpected \u201c#\u201d at position 3."},
        {"1.2.3", "Syntax error: unexpected \u201c.\u201d at position 4."},
        {"2(3)", "Syntax error: unexpected \u201c(\u201d at position 2."},
        {"2\u03c0", "Syntax error: unexpected \u201cp\u201d at position 2."},
        {"2e", "Syntax error: unexpected \u201ce\u201d at position 2."},
        {".", "Syntax error: \u201c.\u201d is not a valid number."},
        {"1e999", "Syntax error: \u201c1e999\u201d is not a valid number."},
        {"1/0", "Math error: division by zero."},
        {"5 % 0", "Math error: division by zero."},
        {"mod(1, 0)", "Math error: division by zero."},
        {"0^-1", "Math error: division by zero."},
        {"(-8)^(1/3)", "Math error: a negative number cannot be raised to a fractional power."},
        {"10^400", "Math error: the result is too large to represent."},
        {"1e308*10 - 1e308*10", "Math error: the result is undefined."},
        {"sqrt(-1)", "Math error: the square root of a negative number is not a real number."},
        {"asin(2)", "Math error: asin is only defined between -1 and 1."},
        {"log(8, 1)", "Math error: a logarithm base must be positive and different from 1."},
        {"log(0)", "Math error: the logarithm of a number that is not positive is undefined."},
        {"171!", "Math error: the result is too large to represent."},
        {"2.5!", "Math error: factorial needs whole numbers."},
        {"(-3)!", "Math error: the factorial of a negative number is undefined."},
        {"round(1, 16)", "Math error: round accepts between -15 and 15 decimal places."},
        {"gcd(5)", "gcd needs at least 2 arguments, got 1."},
        {"SQRT(1, 2)", "sqrt takes exactly 1 argument, got 2."},
        {"round()", "round takes 1 or 2 arguments, got 0."},
        {"nCr(-1, 2)", "Math error: nCr needs non-negative whole numbers."},
        {"nCr(1.5, 1)", "Math error: nCr needs whole numbers."},
        {"lcm(9223372036854775807, 2)", "Math error: the result is too large to represent."},
        {"foo(1)", "Unknown name \u201cfoo" + unknownTail},
        {"x", "Unknown name \u201cx" + unknownTail},
        {"pi(2)", "Unknown name \u201cpi" + unknownTail},
        {"\u221a9", "Unknown name \u201csqrt9" + unknownTail},
        {std::string(1001, '1'), "The expression is too long (the limit is 1000 characters)."},
        {std::string(32, '(') + "1" + std::string(32, ')'),
         "The expression is nested too deeply (the limit is 64 levels)."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure(c.expression), c.message) << c.expression;
    }
    // One argument plus 64 more makes 65. With its closing parenthesis the text has 134
    // characters, far below the limit of 1000, so the length check cannot answer first.
    std::string many = "max(1";
    for (int k = 0; k < 64; ++k) {
        many += ",1";
    }
    EXPECT_EQ(failure(many + ")"), "The expression is calling max with too many arguments.");
    // The double nearest to pi/2 has a large but finite tangent, so this error cannot come from an
    // overflow check alone.
    EXPECT_EQ(failure("tan(90)", AngleUnit::degrees),
              "Math error: the tangent is undefined at this angle.");
}

TEST(Calculator, FormatsIntegersAndReals) {
    struct Case {
        std::string expression;
        const char *text;
    };
    // Reals show at most 15 significant digits without trailing zeros. The root of 2,
    // 1.4142135623730951, rounds to 1.41421356237310 and loses its last zero; 0.1 + 0.2 loses its
    // stray 4 in the seventeenth digit. Exponents appear from 1e+15 on, and a negative zero loses
    // its sign.
    const Case cases[] = {
        {"0.1 + 0.2", "0.3"},
        {"1/3", "0.333333333333333"},
        {"2^0.5", "1.4142135623731"},
        {"2^63", "9.22337203685478e+18"},
        {"10.0^15", "1e+15"},
        {"4.0", "4"},
        {"-0.0", "0"},
        {"21!", "5.10909421717094e+19"},
        {"sqrt(2)", "1.4142135623731"},
        {"-5", "-5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Calculator::compute(c.expression), c.text) << c.expression;
    }
}

TEST(CalculatorTool, AnswersTheBareNumberOrAToolError) {
    // Stays alive to the end of the test, so the answers below must keep the decimal point, "3.5",
    // while it exists.
    const testing::CommaDecimalLocale locale;
    const auto tool = std::make_shared<const CalculatorTool>();
    EXPECT_EQ(testing::callThroughRegistry(tool, JSONValue::object({{"expression", "7/2"}})).text,
              "3.5");
    EXPECT_EQ(testing::callThroughRegistry(
                  tool, JSONValue::object({{"expression", "sin(30)"}, {"angle_unit", "degrees"}}))
                  .text,
              "0.5");
    // Calling run directly skips the registry. A unit that is not a text then counts as absent,
    // and the answer equals that of compute without a unit.
    EXPECT_EQ(
        tool->run(JSONValue::object({{"expression", "sin(30)"}, {"angle_unit", 5}}), {}, {}).text,
        Calculator::compute("sin(30)"));
    EXPECT_EQ(testing::toolFailure([&] {
                  (void)tool->run(JSONValue::object({{"expression", "1/0"}}), {}, {});
              }),
              "Math error: division by zero.");
    // A missing expression is treated like an empty one.
    EXPECT_EQ(testing::toolFailure([&] { (void)tool->run(JSONValue::object({}), {}, {}); }),
              "Syntax error: the expression is empty.");
    // Through the registry, a unit outside the accepted ones is refused with a ToolError.
    EXPECT_THROW((void)testing::callThroughRegistry(
                     tool, JSONValue::object({{"expression", "1"}, {"angle_unit", "grad"}})),
                 ToolError);
    // Errors compare by value, and the kind counts: the same text "a" as a syntax and as a domain
    // error is unequal.
    EXPECT_EQ(CalculatorError::overflow(), CalculatorError::overflow());
    EXPECT_NE(CalculatorError::syntax("a"), CalculatorError::domain("a"));
}

} // namespace calculatorTests
} // namespace
} // namespace zorva::agents
