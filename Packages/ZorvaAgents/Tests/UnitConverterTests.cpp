/*
 * Exercises the unit table, the conversion arithmetic and the refusals, partly on UnitConverter
 * directly and partly through UnitConvertTool, whose arguments arrive as JSON. The convert helper
 * goes through the registry, so the schema applies before the tool runs, while the refusal lambda
 * calls run() itself and reaches the tool's own checks. Both the listing test and the unknown-unit
 * messages compare against allUnits, so a change to the table has to be matched there.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/UnitConvertTool.hpp"
#include "ZorvaAgents/Tools/UnitConverter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

namespace zorva::agents {
namespace {
namespace unitConverterTests {

using core::JSONValue;
using testing::callThroughRegistry;
using testing::toolFailure;

// Compared character by character, so the order of categories and symbols counts. There is no
// final full stop, because the refusal messages add their own.
const std::string allUnits =
    "length: mm cm m km in ft yd mi nmi; mass: mg g kg t oz lb st; temperature: C F K; volume: "
    "ml l m3 tsp tbsp floz cup pt qt gal; data: bit B kB MB GB TB KiB MiB GiB TiB; time: ms s "
    "min h d wk yr";

// A refused call leaves as an exception, not as text, which the empty-unit case at the end depends
// on.
std::string convert(const JSONValue &value, const char *from, const char *to) {
    return callThroughRegistry(std::make_shared<const UnitConvertTool>(),
                               JSONValue::object({{"value", value}, {"from", from}, {"to", to}}))
        .text;
}

TEST(UnitConverter, TheTableListsEveryUnitByCategory) {
    EXPECT_EQ(UnitConverter::supportedUnits(), allUnits);
    struct Case {
        const char *name;
        const char *symbol;
    };
    // Case does not separate units here: "Mb" still means MB, and "T" finds t. Surrounding blanks
    // are dropped, as the space and tab around the degree form show.
    const Case cases[] = {
        {"MB", "MB"},
        {"mb", "MB"},
        {"Mb", "MB"},
        {"T", "t"},
        {"Kilometres", "km"},
        {" \u00b0C\t", "C"},
        {"\"", "in"},
        {"'", "ft"},
        {"m\u00b3", "m3"},
        {"fl oz", "floz"},
        {"KIB", "KiB"},
        {"Hours", "h"},
        {"nautical miles", "nmi"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UnitConverter::unit(c.name).symbol, c.symbol) << c.name;
    }
    EXPECT_EQ(toolFailure([] { (void)UnitConverter::unit(" parsec "); }),
              "Unknown unit \u201cparsec\u201d. Supported units: " + allUnits + ".");
    // The echoed name is cut to 30 characters, so a long argument cannot swell the message.
    EXPECT_EQ(toolFailure([] { (void)UnitConverter::unit(std::string(40, 'x')); }),
              "Unknown unit \u201c" + std::string(30, 'x') +
                  "\u201d. Supported units: " + allUnits + ".");
}

TEST(UnitConvertTool, WritesBothSidesWithCanonicalSymbols) {
    // A comma-decimal locale changes nothing.
    const testing::CommaDecimalLocale locale;
    struct Case {
        JSONValue value;
        const char *from;
        const char *to;
        const char *text;
    };
    // Results carry at most 12 significant digits, as in 3.10685596119. The left side is rewritten
    // too, so 7 "inches" reads "7 in". Temperatures need an offset as well as a factor: (100 - 32)
    // * 5 / 9 gives 37.7777777778.
    const Case cases[] = {
        {5, "km", "mi", "5 km = 3.10685596119 mi"}, {-40, "C", "F", "-40 C = -40 F"},
        {100, "F", "C", "100 F = 37.7777777778 C"}, {0, "K", "C", "0 K = -273.15 C"},
        {-273.15, "C", "K", "-273.15 C = 0 K"},     {1, "GiB", "MB", "1 GiB = 1073.741824 MB"},
        {1, "yr", "d", "1 yr = 365.25 d"},          {3, "ft", "m", "3 ft = 0.9144 m"},
        {7, "inches", "cm", "7 in = 17.78 cm"},     {2.5, "Kilometres", "m", "2.5 km = 2500 m"},
        {1e300, "B", "TB", "1e+300 B = 1e+288 TB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(convert(c.value, c.from, c.to), c.text) << c.text;
    }
}

TEST(UnitConvertTool, RefusalsInTheirOrder) {
    const UnitConvertTool tool;
    // Skipping the registry lets a string or a missing value get as far as run().
    const auto refusal = [&tool](const JSONValue &arguments) {
        return toolFailure([&] { (void)tool.run(arguments, {}, {}); });
    };
    // -300 C would be -26.85 K.
    EXPECT_EQ(refusal(JSONValue::object({{"value", -300}, {"from", "C"}, {"to", "K"}})),
              "That temperature is below absolute zero.");
    EXPECT_EQ(refusal(JSONValue::object({{"value", 1}, {"from", "kg"}, {"to", "km"}})),
              "kg is a unit of mass and km is a unit of length; they cannot be converted.");
    EXPECT_EQ(refusal(JSONValue::object({{"value", "5"}, {"from", "kg"}, {"to", "g"}})),
              "The value is not a finite number.");
    EXPECT_EQ(toolFailure([] {
                  (void)UnitConverter::convert(std::numeric_limits<double>::infinity(), "kg", "g");
              }),
              "The value is not a finite number.");
    // A result beyond the largest number is refused, never written as "inf".
    for (const auto &[value, from, to] :
         {std::tuple{1e300, "TB", "B"}, std::tuple{1e308, "km", "mm"},
          std::tuple{1.7e308, "K", "F"}, std::tuple{-1e308, "mi", "mm"}}) {
        // Each input is finite and only the result overflows: 1e300 TB is 1e312 B, and 1.7e308 K
        // times 1.8 passes the limit of about 1.8e308. The negative case overflows the other way.
        EXPECT_EQ(refusal(JSONValue::object({{"value", value}, {"from", from}, {"to", to}})),
                  "The result is too large to be written as a number.")
            << value << " " << from;
    }
    // The units are looked up before the value is read.
    EXPECT_EQ(refusal(JSONValue::object({{"from", "parsec"}, {"to", "m"}})),
              "Unknown unit \u201cparsec\u201d. Supported units: " + allUnits + ".");
    EXPECT_THROW((void)convert(1, "", "m"), ToolError); // the schema's minLength
}

} // namespace unitConverterTests
} // namespace
} // namespace zorva::agents
