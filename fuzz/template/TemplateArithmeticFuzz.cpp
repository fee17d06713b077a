// Integer arithmetic of chat templates against exact arithmetic: Python's results where they fit
// in 64 bits (floor division and modulo by the divisor's sign, exact powers, slices and ranges
// clamped as Python clamps them), a TemplateError where they do not.
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using zorva::local::jinja::RenderOptions;
using zorva::local::jinja::Template;
using zorva::local::jinja::TemplateError;
using zorva::local::jinja::Value;
using Wide = __int128;

// Both limits are held in 128 bits, so a result is compared with them before anything narrows it.
constexpr Wide smallest = std::numeric_limits<std::int64_t>::min();
constexpr Wide largest = std::numeric_limits<std::int64_t>::max();

// Digits come from the remainder, lowest first, because std::to_string has no overload for this
// type.
std::string decimal(Wide v) {
    if (v == 0) {
        return "0";
    }
    const bool negative = v < 0;
    std::string digits;
    for (; v != 0; v /= 10) {
        const auto d = static_cast<int>(v % 10);
        // The remainder takes the sign of v, so the sign is dropped digit by digit and v itself is
        // never negated, which its smallest value would not survive. For -25 the remainders -5 and
        // -2 give "25", then the minus is put in front.
        digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    }
    return negative ? "-" + digits : digits;
}

// Mixes edge values, small numbers and the full range, as evenly random 64-bit values would seldom
// meet a boundary. 3037000499 is the largest number whose square fits in 64 bits, and the next one
// overflows.
std::int64_t operand(FuzzedDataProvider &in) {
    static constexpr std::int64_t edges[] = {0,
                                             1,
                                             -1,
                                             2,
                                             -2,
                                             3,
                                             63,
                                             64,
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max() - 1,
                                             std::numeric_limits<std::int64_t>::min() + 1,
                                             std::int64_t{1} << 32,
                                             -(std::int64_t{1} << 32),
                                             3037000499,
                                             3037000500};
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return in.PickValueInArray(edges);
    case 1:
        return in.ConsumeIntegralInRange<std::int64_t>(-20, 20);
    default:
        return in.ConsumeIntegral<std::int64_t>();
    }
}

// Python's result of an integer operation as text; `fails` when Python raises or the result does
// not fit in 64 bits; neither when the result is not compared.
struct Expected {
    std::optional<std::string> text;
    bool fails = false;
};

// Both limits are inclusive. Negating the smallest value gives 2 to the 63rd, one above the
// largest, and so a failure.
Expected fits(Wide v) {
    if (v < smallest || v > largest) {
        return {std::nullopt, true};
    }
    return {decimal(v), false};
}

// Works out the expected result in 128 bits. Both operands must come from 64-bit values: their
// product then stays within 2 to the 126th, so no step here overflows.
Expected binary(const std::string &op, Wide x, Wide y) {
    if (op == "+") {
        return fits(x + y);
    }
    if (op == "-") {
        return fits(x - y);
    }
    if (op == "*") {
        return fits(x * y);
    }
    if (op == "//" || op == "%") {
        if (y == 0) {
            return {std::nullopt, true};
        }
        Wide q = x / y;
        Wide r = x % y;
        // C++ division rounds toward zero and Python's rounds down, so the two differ when a
        // remainder is left and the signs differ. For -7 and 2, q is -3 and r is -1, corrected to
        // -4 and 1.
        if (r != 0 && ((r < 0) != (y < 0))) {
            --q;
            r += y;
        }
        return fits(op == "//" ? q : r);
    }
    // **: a negative exponent gives a float (or fails for zero), not compared here.
    if (y < 0) {
        return x == 0 ? Expected{std::nullopt, true} : Expected{};
    }
    // Powers of 0, 1 and -1 never leave the range, so the loop below would run for the whole
    // exponent, up to 2 to the 63rd passes. The test of y comes first inside because 0 ** 0 is 1.
    if (x == 0 || x == 1 || y == 0) {
        return fits(y == 0 ? 1 : x);
    }
    if (x == -1) {
        return fits(y % 2 == 0 ? 1 : -1);
    }
    // The base is now at least 2 in magnitude, so the range is left after at most 64 passes, and
    // leaving it is final. (-2) ** 63 is exactly the smallest value and fits; 2 ** 63 does not.
    Wide result = 1;
    for (Wide i = 0; i < y; ++i) {
        result *= x;
        if (result < smallest || result > largest) {
            return {std::nullopt, true};
        }
    }
    return fits(result);
}

// Python's slice of [0, 1, ..., n-1], printed as a list.
std::string slice(Wide n, std::optional<Wide> start, std::optional<Wide> stop, Wide step) {
    // Going backward, the lower bound is -1, one before the first element, so that element 0 can
    // still be reached. With n = 5, start -2, no stop and step -2, the walk goes from 3 down to -1
    // and gives [3, 1].
    const Wide lower = step < 0 ? -1 : 0;
    const Wide upper = step < 0 ? n - 1 : n;
    const auto adjust = [&](std::optional<Wide> v, Wide fallback) {
        if (!v) {
            return fallback;
        }
        Wide i = *v;
        if (i < 0) {
            i += n;
            return i < lower ? lower : i;
        }
        return i > upper ? upper : i;
    };
    const Wide from = adjust(start, step < 0 ? upper : lower);
    const Wide to = adjust(stop, step < 0 ? lower : upper);
    std::string out = "[";
    // Needs a step other than zero, which the caller rules out first. In 128 bits, adding even the
    // largest step cannot wrap.
    for (Wide i = from; step > 0 ? i < to : i > to; i += step) {
        out += (out.size() > 1 ? ", " : "") + decimal(i);
    }
    return out + "]";
}

std::optional<std::string> render(const std::string &source, const Value::Object &context) {
    RenderOptions options;
    // The range case below expects a failure beyond this same number, so the two must change
    // together.
    options.maxLoopIterations = 1000;
    try {
        // Parsing is inside the try as well, so a source that does not parse also counts as a
        // failure. Other exceptions pass through and end the run.
        return Template(source).render(context, options);
    } catch (const TemplateError &) {
        return std::nullopt;
    }
}

// An expected failure must give no text. An expected text must match, and a missing result differs
// from it, so an unexpected error traps too. With neither set, anything is accepted.
void check(const Expected &expected, const std::optional<std::string> &got) {
    if (expected.fails ? got.has_value() : (expected.text && got != expected.text)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int64_t a = operand(in);
    const std::int64_t b = operand(in);
    const Value::Object context{{"a", a}, {"b", b}};
    static const char *const operators[] = {"+", "-", "*", "//", "%", "**"};
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        const std::string op = in.PickValueInArray(operators);
        check(binary(op, a, b), render("{{ a " + op + " b }}", context));
        break;
    }
    case 1:
        // The operand is widened before the minus, as negating the smallest 64-bit value would
        // overflow.
        check(fits(-static_cast<Wide>(a)), render("{{ -a }}", context));
        break;
    case 2: {
        // range's length, and its elements when few.
        const std::int64_t step = in.ConsumeBool() ? operand(in) : 1;
        const Value::Object withStep{{"a", a}, {"b", b}, {"c", step}};
        const auto got = render("{{ range(a, b, c) | length }}", withStep);
        if (step == 0) {
            check({std::nullopt, true}, got);
            break;
        }
        const Wide span = static_cast<Wide>(b) - a;
        // Division rounded up in the direction of the step. range(0, 10, 3) gives (10 + 2) / 3 = 4
        // elements, and range(5, 0, -2) gives (-5 - 1) / -2 = 3. The span can need 65 bits, hence
        // the wide type.
        const Wide length =
            (step > 0 ? span > 0 : span < 0) ? (span + (step > 0 ? step - 1 : step + 1)) / step : 0;
        // A range longer than render's loop limit must fail; one of exactly 1000 elements must
        // still work.
        check(length > 1000 ? Expected{std::nullopt, true} : fits(length), got);
        break;
    }
    case 3: {
        // A slice of a short list with any bounds and step.
        const auto n = in.ConsumeIntegralInRange<std::int64_t>(0, 8);
        const std::int64_t step = in.ConsumeBool() ? operand(in) : 1;
        const bool withStart = in.ConsumeBool();
        const bool withStop = in.ConsumeBool();
        const Value::Object withList{{"a", a}, {"b", b}, {"c", step}, {"n", n}};
        // An unused bound is left out of the source: with a start only, the slice reads [a::c].
        const std::string source = "{{ range(n)[" + std::string(withStart ? "a" : "") + ":" +
                                   (withStop ? "b" : "") + ":c] }}";
        const auto got = render(source, withList);
        if (step == 0) {
            check({std::nullopt, true}, got);
            break;
        }
        check({slice(n, withStart ? std::optional<Wide>(a) : std::nullopt,
                     withStop ? std::optional<Wide>(b) : std::nullopt, step),
               false},
              got);
        break;
    }
    default: {
        // An index from either end.
        const auto n = in.ConsumeIntegralInRange<std::int64_t>(0, 8);
        const Value::Object withList{{"a", a}, {"n", n}};
        // A negative index counts from the end: -1 in a list of 4 is element 3. An index still
        // outside the list is expected to print nothing, as an undefined value does in Jinja, and
        // not to fail.
        const Wide at = a < 0 ? static_cast<Wide>(a) + n : a;
        check({at >= 0 && at < n ? decimal(at) : "", false}, render("{{ range(n)[a] }}", withList));
        break;
    }
    }
    return 0;
}
