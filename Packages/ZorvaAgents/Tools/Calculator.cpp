/*
 * Evaluates an arithmetic expression in one pass of recursive descent, with no syntax tree in
 * between. The text is length-checked, its symbol variants are replaced and it is split into
 * characters; expr, term, unary, postfix and primary then call one another from loosest to
 * tightest binding, sharing the cursor m_i and the depth counter m_depth. Named functions go from
 * primary to call with their arguments already evaluated. Values stay exact integers while 64-bit
 * arithmetic can hold them and become doubles otherwise. Bad input and undefined results leave as
 * CalculatorError, and infinities and NaN are stopped after each function call and at the end.
 */
#include "ZorvaAgents/Tools/Calculator.hpp"

#include "ZorvaAgents/Tools/CalculatorError.hpp"
#include "ZorvaAgents/Tools/CharacterProperties.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zorva::agents {
namespace {

using core::numbers::decimal;

// Reals below this size that are whole are written as integers.
constexpr double largestPlainInteger = 1e15;
// Reals below this size that are whole convert to integers exactly.
constexpr double largestExactInteger = 9007199254740992.0; // 2^53
// Tested after each argument is added, so the 65th is still evaluated before the call is refused.
constexpr std::size_t maxArguments = 64;
// 170! is about 7.26e306 and fits a double; 171! would pass the double's limit of about 1.8e308.
constexpr std::int64_t largestFactorial = 170;
// 20! is 2432902008176640000 and fits 64 signed bits; 21! does not.
constexpr std::int64_t largestExactFactorial = 20;
// Bounds the loop in arrangements, whose length depends on user input.
constexpr std::int64_t maxArrangementSteps = 100'000;
// 2,000,000 cubed is 8e18, just under the 64-bit limit of about 9.22e18, so cubing a rounded root
// below this bound cannot overflow.
constexpr double largestExactCubeRoot = 2'000'000;
// The error text for round spells out 15 by hand, so the two must change together.
constexpr int maxRoundDigits = 15;
// This is 2^63, which a double holds exactly but a signed 64-bit integer does not.
constexpr double smallestIntegerNegated = 9223372036854775808.0;

constexpr std::int64_t smallestInteger = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t largestInteger = std::numeric_limits<std::int64_t>::max();

CalcValue real(double value) {
    return CalcValue::real(value);
}
CalcValue whole(std::int64_t value) {
    return CalcValue::integer(value);
}

// An integer when the whole real is small enough to convert exactly, else the real.
CalcValue wholeOrReal(double value) {
    if (std::fabs(value) < largestExactInteger) {
        return whole(static_cast<std::int64_t>(value));
    }
    return real(value);
}

// Removes floating noise: sin(pi) becomes 0.
double rounded15(double value) {
    // Keeps 15 decimal places: sin(pi) comes out near 1.2e-16, which scales to 0.12 and rounds to
    // 0.
    return std::round(value * 1e15) / 1e15;
}

std::string plural(std::int64_t count) {
    return count == 1 ? "" : "s";
}

// Both bounds are inclusive. The "low or high" wording suits only ranges of at most two adjacent
// counts, such as 1 to 2; a wider range would need other text.
void checkArity(const std::string &name, std::size_t count, std::int64_t low, std::int64_t high) {
    const auto got = static_cast<std::int64_t>(count);
    if (got >= low && got <= high) {
        return;
    }
    const std::string range =
        low == high ? "exactly " + decimal(low) : decimal(low) + " or " + decimal(high);
    throw CalculatorError::arity(name + " takes " + range + " argument" + plural(high) + ", got " +
                                 decimal(got) + ".");
}

void checkAtLeast(const std::string &name, std::size_t count, std::int64_t low) {
    const auto got = static_cast<std::int64_t>(count);
    if (got < low) {
        throw CalculatorError::arity(name + " needs at least " + decimal(low) + " argument" +
                                     plural(low) + ", got " + decimal(got) + ".");
    }
}

// The negated comparison also rejects NaN, which "x <= 0" would let through.
void checkPositive(double x) {
    if (!(x > 0)) {
        throw CalculatorError::domain(
            "the logarithm of a number that is not positive is undefined");
    }
}

// Negates in unsigned arithmetic, because the smallest integer has no signed counterpart; it
// yields 2^63.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Euclid's algorithm. With a = 0 the result is b, so a running divisor can start at 0.
std::uint64_t gcdOf(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const auto rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// A character is a string because it may take several bytes; only the single-byte digits 0 to 9
// count here.
bool isDigit(std::string_view character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

// Rewrites alternative symbols so that the parser needs to know one spelling of each operator.
// Each table row makes a full pass over the result of the row before, so the order of the rows
// matters.
std::string normalised(std::string_view expression) {
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"\u00d7", "*"}, {"\u00b7", "*"}, {"\u00f7", "/"},  {"\u2212", "-"},
        {"\u2013", "-"}, {"**", "^"},     {"\u03c0", "pi"}, {"\u221a", "sqrt"},
    };
    std::string text(expression);
    for (const auto &[from, to] : replacements) {
        std::string out;
        std::size_t start = 0;
        while (true) {
            const auto found = text.find(from, start);
            out.append(text, start, found == std::string::npos ? std::string::npos : found - start);
            if (found == std::string::npos) {
                break;
            }
            out += to;
            // Resuming after the match keeps a pass from rescanning what it has just replaced.
            start = found + from.size();
        }
        text = std::move(out);
    }
    return text;
}

} // namespace

std::string_view rawValue(AngleUnit unit) noexcept {
    return unit == AngleUnit::degrees ? "degrees" : "radians";
}

// The inverse of rawValue. The match is exact, so other spellings or letter cases give nullopt.
std::optional<AngleUnit> angleUnitFromRawValue(std::string_view text) noexcept {
    if (text == "radians") {
        return AngleUnit::radians;
    }
    if (text == "degrees") {
        return AngleUnit::degrees;
    }
    return std::nullopt;
}

Calculator::Calculator(std::vector<std::string> chars, AngleUnit angle)
    : m_chars(std::move(chars))
    , m_angle(angle) {}

// The length is checked on the text as given, before any replacement or splitting, so overlong
// input costs little work.
CalcValue Calculator::evaluate(std::string_view expression, AngleUnit angle) {
    if (core::text::characterCount(expression) > maxLength) {
        throw CalculatorError::tooComplex("too long (the limit is " +
                                          decimal(static_cast<std::int64_t>(maxLength)) +
                                          " characters)");
    }
    const auto text = normalised(expression);
    std::vector<std::string> chars;
    for (const auto character : CharacterProperties::characters(text)) {
        chars.emplace_back(character);
    }
    Calculator parser(std::move(chars), angle);
    // peek skips whitespace, so a blank expression is reported as empty too.
    if (!parser.peek()) {
        throw CalculatorError::syntax("the expression is empty");
    }
    const auto value = parser.expr();
    // expr stops at the first character it cannot use, so anything left over is an error, such as
    // the second number in "2 2". peek has just left m_i on that character, as unexpected
    // requires.
    if (parser.peek()) {
        parser.unexpected();
    }
    // Addition and multiplication do not test their doubles, so an infinity from 1e308 * 10 is
    // caught here.
    return checked(value);
}

std::string Calculator::compute(std::string_view expression, AngleUnit angle) {
    return format(evaluate(expression, angle));
}

std::string Calculator::format(const CalcValue &value) {
    if (value.isInteger()) {
        return decimal(value.integerValue());
    }
    const double x = value.toDouble();
    // Minus zero compares equal to zero, so it is also written without a sign.
    if (x == 0) {
        return "0";
    }
    // The size limit also keeps the conversion to a 64-bit integer in range. A real 2.0 is thus
    // written as "2".
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < largestPlainInteger) {
        return decimal(static_cast<std::int64_t>(x));
    }
    return core::numbers::general(x, 15);
}

// Moves the cursor past whitespace but does not consume the character it returns, so m_chars[m_i]
// is that character afterwards and the caller must advance m_i itself. The view points into
// m_chars and stays usable when m_i moves on.
std::optional<std::string_view> Calculator::peek() {
    while (m_i < m_chars.size() && CharacterProperties::isWhitespace(m_chars[m_i])) {
        ++m_i;
    }
    if (m_i >= m_chars.size()) {
        return std::nullopt;
    }
    return m_chars[m_i];
}

// Called by expr and unary, through which all recursion passes: parentheses and arguments through
// expr, signs and exponents through unary. Each pair of parentheses therefore costs two levels.
// The caller must keep the returned Level for its whole scope.
Calculator::Level Calculator::enter() {
    if (m_depth + 1 > maxDepth) {
        throw CalculatorError::tooComplex("nested too deeply (the limit is " + decimal(maxDepth) +
                                          " levels)");
    }
    ++m_depth;
    return Level{&m_depth};
}

// m_i must be on an existing character, so call this only after peek has found one. The reported
// position starts at 1 and counts characters of the normalised text.
void Calculator::unexpected() const {
    throw CalculatorError::syntax("unexpected \u201c" + m_chars[m_i] + "\u201d at position " +
                                  decimal(static_cast<std::int64_t>(m_i + 1)));
}

// The loop folds from the left, so 8 - 3 - 2 is (8 - 3) - 2 = 3.
CalcValue Calculator::expr() {
    const auto level = enter();
    auto value = term();
    while (const auto next = peek()) {
        if (*next != "+" && *next != "-") {
            break;
        }
        const bool add = *next == "+";
        ++m_i;
        const auto right = term();
        if (value.isInteger() && right.isInteger()) {
            std::int64_t out = 0;
            // The builtins return true when the result does not fit. The sum is then redone in
            // doubles, and the rest of the chain continues with a real.
            const bool overflowed =
                add ? __builtin_add_overflow(value.integerValue(), right.integerValue(), &out)
                    : __builtin_sub_overflow(value.integerValue(), right.integerValue(), &out);
            if (!overflowed) {
                value = whole(out);
                continue;
            }
        }
        value =
            real(add ? value.toDouble() + right.toDouble() : value.toDouble() - right.toDouble());
    }
    return value;
}

// The three operators share one precedence and group from the left. Operands come from unary, so
// "2 * -3" needs no parentheses.
CalcValue Calculator::term() {
    auto value = unary();
    while (const auto next = peek()) {
        if (*next != "*" && *next != "/" && *next != "%") {
            break;
        }
        const std::string op(*next);
        ++m_i;
        const auto right = unary();
        if (op == "/") {
            value = divide(value, right);
        } else if (op == "%") {
            // Comparing as a double covers the integer 0 and both real zeros in one test.
            if (right.toDouble() == 0) {
                throw CalculatorError::divisionByZero();
            }
            if (value.isInteger() && right.isInteger()) {
                // The smallest integer % -1 is undefined in C++, so the divisor -1 is answered
                // directly with 0, which is right for every integer. Otherwise the result takes
                // the sign of the left operand: -7 % 3 is -1, while the function mod gives 2.
                value = whole(
                    right.integerValue() == -1 ? 0 : value.integerValue() % right.integerValue());
            } else {
                value = real(std::fmod(value.toDouble(), right.toDouble()));
            }
        } else {
            std::int64_t out = 0;
            if (value.isInteger() && right.isInteger() &&
                !__builtin_mul_overflow(value.integerValue(), right.integerValue(), &out)) {
                value = whole(out);
            } else {
                value = real(value.toDouble() * right.toDouble());
            }
        }
    }
    return value;
}

// A sign applies to the whole power after it, so -2^2 is -(2^2) = -4. The exponent is again a
// unary, which permits 2^-1 and groups powers from the right: 2^3^2 is 2^9 = 512.
CalcValue Calculator::unary() {
    const auto level = enter();
    const auto next = peek();
    if (next && *next == "-") {
        ++m_i;
        const auto operand = unary();
        if (operand.isInteger()) {
            // Negating the smallest integer would overflow, so its negation is returned as the
            // real 2^63.
            return operand.integerValue() == smallestInteger ? real(smallestIntegerNegated)
                                                             : whole(-operand.integerValue());
        }
        return real(-operand.toDouble());
    }
    if (next && *next == "+") {
        ++m_i;
        return unary();
    }
    const auto base = postfix();
    if (const auto after = peek(); after && *after == "^") {
        ++m_i;
        return power(base, unary());
    }
    return base;
}

// Binds tighter than powers and signs: 2^3! is 2^6 = 64 and -3! is -6. Repeated marks nest, so 3!!
// is 6! = 720.
CalcValue Calculator::postfix() {
    auto value = primary();
    while (const auto next = peek()) {
        if (*next != "!") {
            break;
        }
        ++m_i;
        value = factorial(value);
    }
    return value;
}

CalcValue Calculator::primary() {
    const auto next = peek();
    if (!next) {
        throw CalculatorError::syntax("the expression ends too early");
    }
    if (*next == "(") {
        ++m_i;
        const auto value = expr();
        const auto close = peek();
        if (!close || *close != ")") {
            throw CalculatorError::syntax("a closing parenthesis is missing");
        }
        ++m_i;
        return value;
    }
    if (isDigit(*next) || *next == ".") {
        return number();
    }
    if (!CharacterProperties::isLetter(*next)) {
        // unexpected throws, so past this point the name has at least one letter.
        unexpected();
    }
    std::string written;
    // Reads m_chars directly rather than through peek, so a space ends the name. Digits are
    // accepted after the first letter for names such as log10 and atan2.
    while (m_i < m_chars.size() && (CharacterProperties::isLetter(m_chars[m_i]) ||
                                    isDigit(m_chars[m_i]) || m_chars[m_i] == "_")) {
        written += m_chars[m_i++];
    }
    // Names are compared in lower case from here on, so the names tested in call must be lower
    // case too.
    const auto name = core::text::lowercased(written);
    const auto open = peek();
    // Constants are recognised only without an opening parenthesis; a function name without one
    // ends as an unknown name.
    if (!open || *open != "(") {
        if (name == "pi") {
            return real(std::numbers::pi);
        }
        if (name == "e") {
            return real(std::numbers::e);
        }
        if (name == "tau") {
            return real(2 * std::numbers::pi);
        }
        throw CalculatorError::unknownName(name);
    }
    ++m_i;
    std::vector<CalcValue> args;
    // Empty parentheses are accepted here, and the count checks in call then refuse them.
    if (const auto close = peek(); close && *close == ")") {
        ++m_i;
    } else {
        while (true) {
            args.push_back(expr());
            if (args.size() > maxArguments) {
                throw CalculatorError::tooComplex("calling " + name + " with too many arguments");
            }
            const auto separator = peek();
            if (!separator || *separator != ",") {
                break;
            }
            ++m_i;
        }
        const auto end = peek();
        if (!end || *end != ")") {
            throw CalculatorError::syntax(
                "a closing parenthesis is missing after the arguments of " + name);
        }
        ++m_i;
    }
    // Without this check an infinity could vanish in later arithmetic: 1 / exp(1000) would quietly
    // become 0.
    return checked(call(name, args));
}

// Works on m_chars directly, so a space ends the number. A decimal point or an exponent makes the
// value a real, even when it is whole, as in "1e3".
CalcValue Calculator::number() {
    const std::size_t start = m_i;
    const auto digits = [this] {
        while (m_i < m_chars.size() && isDigit(m_chars[m_i])) {
            ++m_i;
        }
    };
    digits();
    bool integral = true;
    if (m_i < m_chars.size() && m_chars[m_i] == ".") {
        integral = false;
        ++m_i;
        digits();
    }
    if (m_i < m_chars.size() && (m_chars[m_i] == "e" || m_chars[m_i] == "E")) {
        // Looks ahead with j and moves m_i only once a digit is found, so in "2e" the letter is
        // left unread for the caller.
        std::size_t j = m_i + 1;
        if (j < m_chars.size() && (m_chars[j] == "+" || m_chars[j] == "-")) {
            ++j;
        }
        if (j < m_chars.size() && isDigit(m_chars[j])) {
            integral = false;
            m_i = j;
            digits();
        }
    }
    std::string text;
    for (std::size_t k = start; k < m_i; ++k) {
        text += m_chars[k];
    }
    if (integral) {
        // Digits that parseInt cannot turn into an integer fall through and are read as a double.
        if (const auto value = core::numbers::parseInt(text)) {
            return whole(*value);
        }
    }
    // A lone point passes the scan above without any digit, so it is refused here.
    const auto value = text == "." ? std::nullopt : core::numbers::parseDouble(text);
    if (!value || !std::isfinite(*value)) {
        throw CalculatorError::syntax("\u201c" + text + "\u201d is not a valid number");
    }
    return real(*value);
}

// The arguments are already evaluated. Each branch must check their count before it reads them,
// because x and args[0] assume that the first one exists.
CalcValue Calculator::call(const std::string &name, const std::vector<CalcValue> &args) const {
    const auto one = [&] { checkArity(name, args.size(), 1, 1); };
    const auto x = [&] { return args.front().toDouble(); };
    // The angle unit is applied by factors: toRadians to the input of sin, cos and tan,
    // fromRadians to the result of their inverses. In radians both are 1.
    const double toRadians = m_angle == AngleUnit::degrees ? std::numbers::pi / 180 : 1;
    const double fromRadians = m_angle == AngleUnit::degrees ? 180 / std::numbers::pi : 1;
    if (name == "sqrt") {
        one();
        if (!(x() >= 0)) {
            throw CalculatorError::domain(
                "the square root of a negative number is not a real number");
        }
        const double r = std::sqrt(x());
        std::int64_t square = 0;
        // Returns an integer only if squaring the root gives back the argument exactly: sqrt(9)
        // gives 3, and 3 * 3 matches. The comparison also rejects a root that is whole only
        // because the double was rounded.
        if (args[0].isInteger() && r == std::trunc(r) &&
            !__builtin_mul_overflow(static_cast<std::int64_t>(r), static_cast<std::int64_t>(r),
                                    &square) &&
            square == args[0].integerValue()) {
            return whole(static_cast<std::int64_t>(r));
        }
        return real(r);
    }
    if (name == "cbrt") {
        one();
        const double r = std::cbrt(x());
        // The library's cube root may miss a perfect cube by an ulp (27 gives 3.0000000000000004),
        // so the nearest whole number is tried.
        if (args[0].isInteger() && std::fabs(r) < largestExactCubeRoot) {
            const auto root = static_cast<std::int64_t>(std::round(r));
            // Cubing the candidate confirms it: 28 also rounds to 3, but 27 differs from 28, so
            // the real root is returned.
            if (root * root * root == args[0].integerValue()) {
                return whole(root);
            }
        }
        return real(r);
    }
    if (name == "abs") {
        one();
        if (args[0].isInteger()) {
            const auto v = args[0].integerValue();
            return v == smallestInteger ? real(smallestIntegerNegated) : whole(v < 0 ? -v : v);
        }
        return real(std::fabs(x()));
    }
    if (name == "ln") {
        one();
        checkPositive(x());
        return real(std::log(x()));
    }
    if (name == "log10" || name == "log2") {
        one();
        checkPositive(x());
        return real(rounded15(name == "log2" ? std::log2(x()) : std::log10(x())));
    }
    if (name == "log") {
        checkArity(name, args.size(), 1, 2);
        checkPositive(x());
        if (args.size() == 1) {
            return real(rounded15(std::log10(x())));
        }
        const double base = args[1].toDouble();
        // Base 1 has the logarithm 0 and would make the division below meaningless.
        if (!(base > 0) || base == 1) {
            throw CalculatorError::domain("a logarithm base must be positive and different from 1");
        }
        return real(rounded15(std::log(x()) / std::log(base)));
    }
    if (name == "exp") {
        one();
        return real(std::exp(x()));
    }
    if (name == "sin" || name == "cos") {
        one();
        const double a = x() * toRadians;
        return real(rounded15(name == "sin" ? std::sin(a) : std::cos(a)));
    }
    if (name == "tan") {
        one();
        const double a = x() * toRadians;
        // In degrees, the cosine of 90 comes out near 6e-17 rather than 0. Rounding it first lets
        // the undefined angle be recognised instead of returning a huge number.
        if (rounded15(std::cos(a)) == 0) {
            throw CalculatorError::domain("the tangent is undefined at this angle");
        }
        return real(rounded15(std::tan(a)));
    }
    if (name == "asin" || name == "acos") {
        one();
        if (!(x() >= -1 && x() <= 1)) {
            throw CalculatorError::domain(name + " is only defined between -1 and 1");
        }
        return real(rounded15((name == "asin" ? std::asin(x()) : std::acos(x())) * fromRadians));
    }
    if (name == "atan") {
        one();
        return real(rounded15(std::atan(x()) * fromRadians));
    }
    if (name == "atan2") {
        checkArity(name, args.size(), 2, 2);
        // The first argument is the y coordinate: atan2(1, 0) is 90 in degrees.
        return real(rounded15(std::atan2(x(), args[1].toDouble()) * fromRadians));
    }
    if (name == "sinh" || name == "cosh" || name == "tanh") {
        one();
        return real(name == "sinh"   ? std::sinh(x())
                    : name == "cosh" ? std::cosh(x())
                                     : std::tanh(x()));
    }
    if (name == "floor" || name == "ceil" || name == "trunc") {
        one();
        // Returned untouched, because a trip through double could change integers above 2^53.
        if (args[0].isInteger()) {
            return args[0];
        }
        return wholeOrReal(name == "floor"  ? std::floor(x())
                           : name == "ceil" ? std::ceil(x())
                                            : std::trunc(x()));
    }
    if (name == "round") {
        checkArity(name, args.size(), 1, 2);
        if (args.size() == 1) {
            return args[0].isInteger() ? args[0] : wholeOrReal(std::round(x()));
        }
        const auto digits = integer(args[1], "round");
        if (digits < -maxRoundDigits || digits > maxRoundDigits) {
            throw CalculatorError::domain("round accepts between -15 and 15 decimal places");
        }
        // An integer has no decimals to round. With negative digits it goes on: round(1234, -2)
        // scales to 12.34, rounds to 12 and scales back to 1200.
        if (args[0].isInteger() && digits >= 0) {
            return args[0];
        }
        const double scale = std::pow(10.0, static_cast<double>(digits));
        const double r = std::round(x() * scale) / scale;
        return r == std::trunc(r) ? wholeOrReal(r) : real(r);
    }
    if (name == "min" || name == "max") {
        checkAtLeast(name, args.size(), 1);
        // Values are compared as doubles, but the original argument is returned, so an integer
        // stays one. On a tie the earlier argument is kept.
        auto chosen = args[0];
        for (const auto &arg : args) {
            if (name == "min" ? arg.toDouble() < chosen.toDouble()
                              : arg.toDouble() > chosen.toDouble()) {
                chosen = arg;
            }
        }
        return chosen;
    }
    if (name == "factorial") {
        one();
        return factorial(args[0]);
    }
    if (name == "ncr" || name == "npr") {
        // name is already in lower case, so the usual spelling is restored for messages.
        const std::string written = name == "ncr" ? "nCr" : "nPr";
        checkArity(name, args.size(), 2, 2);
        return arrangements(args[0], args[1], name == "ncr", written);
    }
    if (name == "mod") {
        checkArity(name, args.size(), 2, 2);
        const auto &a = args[0];
        const auto &b = args[1];
        if (b.toDouble() == 0) {
            throw CalculatorError::divisionByZero();
        }
        if (a.isInteger() && b.isInteger()) {
            if (b.integerValue() == -1) {
                return whole(0);
            }
            auto r = a.integerValue() % b.integerValue();
            // Shifts the remainder to the sign of the divisor: for mod(-7, 3) the remainder -1
            // becomes 2, and for mod(7, -3) the remainder 1 becomes -2.
            if (r != 0 && (r < 0) != (b.integerValue() < 0)) {
                r += b.integerValue();
            }
            return whole(r);
        }
        return real(a.toDouble() - b.toDouble() * std::floor(a.toDouble() / b.toDouble()));
    }
    if (name == "gcd" || name == "lcm") {
        checkAtLeast(name, args.size(), 2);
        std::vector<std::uint64_t> values;
        for (const auto &arg : args) {
            values.push_back(magnitude(integer(arg, name)));
        }
        if (name == "gcd") {
            std::uint64_t g = 0;
            for (const auto v : values) {
                g = gcdOf(g, v);
            }
            return whole(static_cast<std::int64_t>(
                std::min<std::uint64_t>(g, static_cast<std::uint64_t>(largestInteger))));
        }
        // Must come before the loop, where two zeros would have the divisor 0 and cause a division
        // by zero.
        if (std::find(values.begin(), values.end(), 0) != values.end()) {
            return whole(0);
        }
        std::uint64_t l = values[0];
        for (std::size_t k = 1; k < values.size(); ++k) {
            // Dividing before multiplying keeps the intermediate small: for 4 and 6 it is 4 / 2 *
            // 6 = 12. This detects unsigned overflow; the narrower signed limit is tested after
            // the loop.
            if (__builtin_mul_overflow(l / gcdOf(l, values[k]), values[k], &l)) {
                throw CalculatorError::overflow();
            }
        }
        if (l > static_cast<std::uint64_t>(largestInteger)) {
            throw CalculatorError::overflow();
        }
        return whole(static_cast<std::int64_t>(l));
    }
    throw CalculatorError::unknownName(name);
}

// Gives an integer only when nothing remains: 6 / 3 is the integer 2, 7 / 2 the real 3.5.
CalcValue Calculator::divide(const CalcValue &a, const CalcValue &b) {
    if (b.toDouble() == 0) {
        throw CalculatorError::divisionByZero();
    }
    if (a.isInteger() && b.isInteger() &&
        !(a.integerValue() == smallestInteger && b.integerValue() == -1) &&
        a.integerValue() % b.integerValue() == 0) {
        return whole(a.integerValue() / b.integerValue());
    }
    const double q = a.toDouble() / b.toDouble();
    if (std::isnan(q)) {
        throw CalculatorError::domain("the result is undefined");
    }
    if (std::isinf(q)) {
        throw CalculatorError::overflow();
    }
    return real(q);
}

CalcValue Calculator::power(const CalcValue &base, const CalcValue &exponent) {
    if (base.isInteger() && exponent.isInteger()) {
        auto e = exponent.integerValue();
        // Tested before the base is looked at, so 0^0 is 1.
        if (e == 0) {
            return whole(1);
        }
        if (e > 0) {
            std::int64_t result = 1;
            std::int64_t b = base.integerValue();
            bool overflowed = false;
            // Repeated squaring, one bit of the exponent per turn. For 3^5 the result goes 3, 3,
            // 243 while b goes 3, 9, 81.
            while (e > 0 && !overflowed) {
                if ((e & 1) != 0) {
                    overflowed = __builtin_mul_overflow(result, b, &result);
                }
                e >>= 1;
                // Squares only while bits remain. Otherwise the unused last square could report an
                // overflow for a result that fits, as in 2^62, where b would go from 2^32 to 2^64.
                if (e > 0 && !overflowed) {
                    overflowed = __builtin_mul_overflow(b, b, &b);
                }
            }
            if (!overflowed) {
                return whole(result);
            }
            return real(std::pow(base.toDouble(), exponent.toDouble()));
        }
        if (base.integerValue() == 0) {
            throw CalculatorError::divisionByZero();
        }
        return real(std::pow(base.toDouble(), exponent.toDouble()));
    }
    // Checked before std::pow, whose infinity would otherwise be reported as an overflow.
    if (base.toDouble() == 0 && exponent.toDouble() < 0) {
        throw CalculatorError::divisionByZero();
    }
    const double r = std::pow(base.toDouble(), exponent.toDouble());
    if (std::isnan(r)) {
        throw CalculatorError::domain("a negative number cannot be raised to a fractional power");
    }
    if (std::isinf(r)) {
        throw CalculatorError::overflow();
    }
    return real(r);
}

CalcValue Calculator::factorial(const CalcValue &value) {
    const auto n = integer(value, "factorial");
    if (n < 0) {
        throw CalculatorError::domain("the factorial of a negative number is undefined");
    }
    if (n > largestFactorial) {
        throw CalculatorError::overflow();
    }
    if (n <= largestExactFactorial) {
        std::int64_t out = 1;
        for (std::int64_t k = 2; k <= n; ++k) {
            out *= k;
        }
        return whole(out);
    }
    // Above 20 the product is built in doubles, with the last factor applied in the return.
    double out = 1;
    for (std::int64_t k = 2; k < n; ++k) {
        out *= static_cast<double>(k);
    }
    return real(out * static_cast<double>(n));
}

// Accepts reals that hold a whole number, such as 3.0. NaN fails the first comparison, and the
// size limit excludes infinity and keeps the conversion exact. The name only serves the message.
std::int64_t Calculator::integer(const CalcValue &value, std::string_view name) {
    if (value.isInteger()) {
        return value.integerValue();
    }
    const double x = value.toDouble();
    if (x == std::trunc(x) && std::fabs(x) < largestExactInteger) {
        return static_cast<std::int64_t>(x);
    }
    throw CalculatorError::domain(std::string(name) + " needs whole numbers");
}

CalcValue Calculator::arrangements(const CalcValue &nValue, const CalcValue &kValue, bool choose,
                                   std::string_view name) {
    const auto n = integer(nValue, name);
    auto k = integer(kValue, name);
    if (n < 0 || k < 0) {
        throw CalculatorError::domain(std::string(name) + " needs non-negative whole numbers");
    }
    if (k > n) {
        return whole(0);
    }
    // Choosing k items equals leaving out n - k, so the shorter loop is used: 100 over 98 takes 2
    // steps.
    if (choose && n - k < k) {
        k = n - k;
    }
    if (k > maxArrangementSteps) {
        throw CalculatorError::overflow();
    }
    double x = 1;
    std::int64_t d = 1;
    bool overflowed = false;
    // Tracks the result twice, exactly in d and approximately in x, so that x can take over once d
    // overflows. For 5 over 2, d goes 5, then 5 * 4 / 2 = 10.
    for (std::int64_t i = 1; i <= k; ++i) {
        const auto factor = n - i + 1;
        x *= static_cast<double>(factor);
        if (choose) {
            x /= static_cast<double>(i);
        }
        if (!overflowed) {
            overflowed = __builtin_mul_overflow(d, factor, &d);
            if (!overflowed && choose) {
                // Always divides evenly, since d is then a binomial coefficient times i. Dividing
                // before the multiplication would lose remainders.
                d /= i;
            }
        }
        if (std::isinf(x)) {
            throw CalculatorError::overflow();
        }
    }
    // The divisions can leave a fraction in x, although the true result is whole. After an
    // overflow d is no longer meaningful and is not read.
    return overflowed ? real(std::round(x)) : whole(d);
}

// Integers need no test, since only a double can hold an infinity or NaN.
CalcValue Calculator::checked(const CalcValue &value) {
    if (value.isInteger()) {
        return value;
    }
    if (std::isinf(value.toDouble())) {
        throw CalculatorError::overflow();
    }
    if (std::isnan(value.toDouble())) {
        throw CalculatorError::domain("the result is undefined");
    }
    return value;
}

} // namespace zorva::agents
