/*
 * Pins the helpers that turn text into numbers and numbers into text, along with 64-bit sums that
 * clamp instead of overflowing. The parsers signal a rejected literal with an empty optional, so a
 * table row can hold either a value or a refusal and one comparison covers both. Table loops
 * stream the input into the failure message, which lets a failing row identify itself. The locale
 * test changes process-wide state and has to undo it in a set order.
 */
#include "ZorvaCore/Support/Numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <utility>

namespace zorva::core::numbers {
namespace {
namespace numbersTests {

TEST(Numbers, ParsesWholeLiteralsOnly) {
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"42", 42.0},          {"-4.5", -4.5},          {"+1e3", 1000.0},
        {"0x1p4", 16.0},       {"-0x10", -16.0},        {"1E-2", 0.01},
        {"", std::nullopt},    {" 1", std::nullopt},    {"1 ", std::nullopt},
        {"1,5", std::nullopt}, {"1e999", std::nullopt}, {"1e-999", std::nullopt},
        {"abc", std::nullopt}, {"--1", std::nullopt},   {"+-1", std::nullopt},
        {"\t2", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseDouble(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(*parseDouble("inf")));
    EXPECT_TRUE(std::isinf(*parseDouble("-Infinity")));
    // NaN compares unequal even to itself, so this literal cannot be a table row and needs isnan.
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    // Only a literal that would read as zero is too small; subnormals are numbers.
    EXPECT_EQ(parseDouble("1e-320"), 1e-320);
    // 2^-1074 is the smallest positive double. 2^-1080 on the next line is far less than half of
    // it, so it would round to zero and is refused.
    EXPECT_EQ(parseDouble("0x1p-1074"), 0x1p-1074);
    EXPECT_EQ(parseDouble("0x1p-1080"), std::nullopt);
}

TEST(Numbers, OutOfRangeLiteralsCanSaturate) {
    constexpr auto saturated = OutOfRange::saturated;
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char *text;
        std::optional<double> value;
    };
    // Saturation applies only to well-formed literals: overflow becomes an infinity and underflow
    // a zero, both keeping the sign, while "1e400x" is still refused for its trailing character.
    const Case cases[] = {
        {"1e400", infinity},      {"-1e400", -infinity},    {"1e-400", 0.0},
        {"-1e-400", -0.0},        {"1e99999", infinity},    {"1e-99999", 0.0},
        {"0x1p99999", infinity},  {"0x1p-99999", 0.0},      {"2.5", 2.5},
        {"1e400x", std::nullopt}, {" 1e400", std::nullopt}, {"+-1e400", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseDouble(c.text, saturated), c.value) << c.text;
    }
    // -0.0 == 0.0 holds, so the table row for this literal would pass with the wrong sign; only
    // the sign bit tells the two apart.
    EXPECT_TRUE(std::signbit(*parseDouble("-1e-400", saturated)));
    EXPECT_EQ(parseDouble("1e400"), std::nullopt);
}

TEST(Numbers, GeneralTextMatchesTheCFormat) {
    struct Case {
        double value;
        int precision;
        const char *text;
    };
    // Precision counts significant digits, as with %g: 17.779999999999998 at 12 digits rounds to
    // 17.78 and loses its trailing zeros. Exponents below -4 switch to scientific form, hence
    // "-0.0001" but "1e-05". Precision 0 acts as 1, and the tie in 2.5 goes to the even digit, 2.
    const Case cases[] = {
        {17.779999999999998, 12, "17.78"},
        {1e300, 15, "1e+300"},
        {3.10685596119339, 12, "3.10685596119"},
        {-0.0001, 12, "-0.0001"},
        {0.00001, 12, "1e-05"},
        {123456789012345678.0, 15, "1.23456789012346e+17"},
        {std::numeric_limits<double>::infinity(), 15, "inf"},
        {-std::numeric_limits<double>::infinity(), 12, "-inf"},
        {2.5, 0, "2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(general(c.value, c.precision), c.text) << c.text;
    }
    // Plain %g with 500 digits would give 310 characters here. A length of 57 fits 50 significant
    // digits: sign, digit, point, 49 decimals and the five characters of "e+308".
    EXPECT_EQ(general(-std::numeric_limits<double>::max(), 500).size(), 57U);
}

TEST(Numbers, ParsesIntegers) {
    EXPECT_EQ(parseInt("-12"), -12);
    EXPECT_EQ(parseInt("+7"), 7);
    // One above the largest 64-bit value: integers out of range are refused, not clamped.
    EXPECT_EQ(parseInt("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseInt("1.0"), std::nullopt);
    EXPECT_EQ(parseInt(""), std::nullopt);
}

TEST(Numbers, SumsStopAtTheEndsOfTheRange) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t a, b, sum, difference;
    };
    // Subtraction cannot be written as adding the negated operand, because the negation of
    // smallest does not fit. The last two rows cover this: -1 - smallest is exactly largest, while
    // 0 - smallest is one more and clamps to it.
    const Case cases[] = {
        {2, 3, 5, -1},
        {largest, 1, largest, largest - 1},
        {largest, -1, largest - 1, largest},
        {smallest, -1, smallest, smallest + 1},
        {smallest, 1, smallest + 1, smallest},
        {largest, largest, largest, 0},
        {smallest, smallest, smallest, 0},
        {-1, smallest, smallest, largest},
        {0, smallest, smallest, largest},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturatingSubtract(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

// One form for every size a screen or message shows, files and memory alike.
TEST(Numbers, ByteCountsInOneForm) {
    // The unit is picked from the unrounded count, so 1'048'575 stays in KB and rounds up to "1024
    // KB" instead of becoming "1 MB". KB and MB show whole numbers, GB one decimal. The minimum
    // has no positive counterpart in 64 bits, yet must still print its full size.
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0 KB"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {12'345, "12 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1 MB"},
        {1'572'864, "2 MB"},
        {26'214'400, "25 MB"},
        {697'700'000, "665 MB"},
        {1'073'741'823, "1024 MB"},
        {1'073'741'824, "1.0 GB"},
        {1'324'997'410, "1.2 GB"},
        {8'589'934'592, "8.0 GB"},
        {2'000'000'000'000, "1862.6 GB"},
        {-2048, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-8589934592.0 GB"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(byteCount(bytes), text) << bytes;
    }
}

// Qt sets the process locale from the environment; numbers must not follow it.
TEST(Numbers, IgnoreACommaDecimalLocale) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    const char *previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    // A failed call leaves the locale as it was, so stopping here needs no cleanup.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "scripts/bootstrap generates de_DE.UTF-8";
    // C++ streams take their format from this global locale when constructed, so both the C and
    // the C++ setting must be German for the checks to mean anything.
    std::locale::global(std::locale("de_DE.UTF-8"));
    EXPECT_EQ(shortest(0.5), "0.5");
    EXPECT_EQ(parseDouble("0.25"), 0.25);
    EXPECT_EQ(parseDouble("0,25"), std::nullopt);
    EXPECT_EQ(decimal(1234567), "1234567");
    EXPECT_EQ(byteCount(1'610'612'736), "1.5 GB");
    // Setting the C++ global to a named locale also resets the C locale, so the saved C name has
    // to be restored after this line, not before.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace numbersTests
} // namespace
} // namespace zorva::core::numbers
