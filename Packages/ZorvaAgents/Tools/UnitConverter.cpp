/*
 * Converts values between units of one category, driven by a single static table. The table feeds
 * both the name lookup and the list of supported units, so a new row reaches both. convert
 * resolves the two names through unit, then either scales by the ratio of the factors or, for
 * temperatures, goes through kelvin. Bad names, mixed categories and values that cannot be
 * converted end in a ToolError whose text says why.
 */
#include "ZorvaAgents/Tools/UnitConverter.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cmath>
#include <map>
#include <vector>

namespace zorva::agents {
namespace {

using Category = UnitConverter::Category;
using Unit = UnitConverter::Unit;

// Caps how much of an unknown name the error message repeats, so a long argument cannot swamp it.
constexpr std::size_t quotedNameCharacters = 30;
constexpr double kelvinAtZeroCelsius = 273.15;
// Rounding noise below absolute zero that still counts as absolute zero.
constexpr double absoluteZeroTolerance = -1e-9;

struct Row {
    Category category;
    const char *symbol;
    // Size of one unit in its category's base: metre, kilogram, litre, byte or second.
    // Temperatures carry a placeholder 1, since they differ by an offset and convert does not use
    // their factor.
    double factor;
    std::vector<const char *> aliases;
};

// The temperatures stand last.
const std::vector<Row> &table() {
    // Row order shows in supportedUnits and decides which unit keeps a folded key that two rows
    // claim. Factors within a category must share one base, or the ratios in convert go wrong. The
    // year is 365.25 days of 86400 seconds, which makes 31557600.
    static const std::vector<Row> rows = {
        {Category::length, "mm", 0.001, {"millimeter", "millimetre", "millimeters", "millimetres"}},
        {Category::length, "cm", 0.01, {"centimeter", "centimetre", "centimeters", "centimetres"}},
        {Category::length, "m", 1, {"meter", "metre", "meters", "metres"}},
        {Category::length, "km", 1000, {"kilometer", "kilometre", "kilometers", "kilometres"}},
        {Category::length, "in", 0.0254, {"inch", "inches", "\""}},
        {Category::length, "ft", 0.3048, {"foot", "feet", "'"}},
        {Category::length, "yd", 0.9144, {"yard", "yards"}},
        {Category::length, "mi", 1609.344, {"mile", "miles"}},
        {Category::length, "nmi", 1852, {"nautical mile", "nautical miles"}},
        {Category::mass, "mg", 0.000001, {"milligram", "milligrams"}},
        {Category::mass, "g", 0.001, {"gram", "grams"}},
        {Category::mass, "kg", 1, {"kilogram", "kilograms", "kilo", "kilos"}},
        {Category::mass, "t", 1000, {"tonne", "tonnes", "metric ton", "metric tons"}},
        {Category::mass, "oz", 0.028349523125, {"ounce", "ounces"}},
        {Category::mass, "lb", 0.45359237, {"lbs", "pound", "pounds"}},
        {Category::mass, "st", 6.35029318, {"stone", "stones"}},
        {Category::volume, "ml", 0.001, {"milliliter", "millilitre", "milliliters", "millilitres"}},
        {Category::volume, "l", 1, {"liter", "litre", "liters", "litres"}},
        {Category::volume,
         "m3",
         1000,
         {"cubic meter", "cubic metre", "cubic meters", "cubic metres", "m^3", "m\u00b3"}},
        {Category::volume, "tsp", 0.00492892159375, {"teaspoon", "teaspoons"}},
        {Category::volume, "tbsp", 0.01478676478125, {"tablespoon", "tablespoons"}},
        {Category::volume, "floz", 0.0295735295625, {"fl oz", "fluid ounce", "fluid ounces"}},
        {Category::volume, "cup", 0.2365882365, {"cups"}},
        {Category::volume, "pt", 0.473176473, {"pint", "pints"}},
        {Category::volume, "qt", 0.946352946, {"quart", "quarts"}},
        {Category::volume, "gal", 3.785411784, {"gallon", "gallons"}},
        {Category::data, "bit", 0.125, {"bits"}},
        {Category::data, "B", 1, {"byte", "bytes"}},
        {Category::data, "kB", 1000, {"kilobyte", "kilobytes"}},
        {Category::data, "MB", 1000000, {"megabyte", "megabytes"}},
        {Category::data, "GB", 1000000000, {"gigabyte", "gigabytes"}},
        {Category::data, "TB", 1000000000000, {"terabyte", "terabytes"}},
        {Category::data, "KiB", 1024, {"kibibyte", "kibibytes"}},
        {Category::data, "MiB", 1048576, {"mebibyte", "mebibytes"}},
        {Category::data, "GiB", 1073741824, {"gibibyte", "gibibytes"}},
        {Category::data, "TiB", 1099511627776, {"tebibyte", "tebibytes"}},
        {Category::time, "ms", 0.001, {"millisecond", "milliseconds"}},
        {Category::time, "s", 1, {"sec", "secs", "second", "seconds"}},
        {Category::time, "min", 60, {"mins", "minute", "minutes"}},
        {Category::time, "h", 3600, {"hr", "hrs", "hour", "hours"}},
        {Category::time, "d", 86400, {"day", "days"}},
        {Category::time, "wk", 604800, {"week", "weeks"}},
        {Category::time, "yr", 31557600, {"year", "years"}},
        {Category::temperature, "C", 1, {"\u00b0c", "celsius", "centigrade"}},
        {Category::temperature, "F", 1, {"\u00b0f", "fahrenheit"}},
        {Category::temperature, "K", 1, {"kelvin", "kelvins"}},
    };
    return rows;
}

// The transparent comparator std::less<> lets find take a string view without building a
// std::string first.
struct Lookup {
    std::map<std::string, Unit, std::less<>> exact;
    // Lower-case symbols and aliases; the first unit to claim a key keeps it.
    std::map<std::string, Unit, std::less<>> folded;
};

const Lookup &lookup() {
    // Built once, on first use; C++ makes the initialization of a local static thread-safe, and
    // the maps are constant afterwards.
    static const Lookup tables = [] {
        Lookup built;
        for (const auto &row : table()) {
            const Unit unit{row.category, row.symbol, row.factor};
            built.exact.emplace(row.symbol, unit);
            built.folded.emplace(core::text::lowercased(row.symbol), unit);
            for (const auto *alias : row.aliases) {
                // Aliases go in as written, while unit searches with a lower-cased name, so an
                // alias with a capital letter in the table would not be found.
                built.folded.emplace(alias, unit);
            }
        }
        return built;
    }();
    return tables;
}

// A result is a number to write down: one beyond the largest double is refused.
double finite(double result) {
    // 1e308 TiB expressed in bits, for example, overflows to infinity and stops here.
    if (!std::isfinite(result)) {
        throw ToolError("The result is too large to be written as a number.");
    }
    return result;
}

} // namespace

std::string_view UnitConverter::rawValue(Category category) noexcept {
    switch (category) {
    case Category::length:
        return "length";
    case Category::mass:
        return "mass";
    case Category::temperature:
        return "temperature";
    case Category::volume:
        return "volume";
    case Category::data:
        return "data";
    case Category::time:
        return "time";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new category is left out of the switch.
    return "length";
}

// Builds one part per category, such as "temperature: C F K", joined by semicolons. Both the tool
// description and the unknown-unit error use this text. Aliases are left out.
std::string UnitConverter::supportedUnits() {
    std::string out;
    for (const auto category : allCategories) {
        if (!out.empty()) {
            out += "; ";
        }
        out += rawValue(category);
        out += ":";
        for (const auto &row : table()) {
            if (row.category == category) {
                out += " ";
                out += row.symbol;
            }
        }
    }
    return out;
}

UnitConverter::Unit UnitConverter::unit(std::string_view name) {
    const auto trimmed = core::text::trimmed(name, core::text::TrimSet::blanks);
    const auto &tables = lookup();
    // The spelling as typed is tried first, so symbols that differ only in case could still be
    // told apart. " KM " is trimmed, misses here and is then found as "km" among the folded names.
    if (const auto found = tables.exact.find(trimmed); found != tables.exact.end()) {
        return found->second;
    }
    if (const auto found = tables.folded.find(core::text::lowercased(trimmed));
        found != tables.folded.end()) {
        return found->second;
    }
    throw ToolError("Unknown unit \u201c" +
                    std::string(core::text::prefix(trimmed, quotedNameCharacters)) +
                    "\u201d. Supported units: " + supportedUnits() + ".");
}

double UnitConverter::convert(double value, std::string_view from, std::string_view to) {
    // Both names are resolved before the value is looked at, so an unknown unit or a category
    // mismatch is reported ahead of a bad number.
    const auto source = unit(from);
    const auto target = unit(to);
    if (source.category != target.category) {
        throw ToolError(source.symbol + " is a unit of " + std::string(rawValue(source.category)) +
                        " and " + target.symbol + " is a unit of " +
                        std::string(rawValue(target.category)) + "; they cannot be converted.");
    }
    // Also catches the NaN that UnitConvertTool passes for a missing value.
    if (!std::isfinite(value)) {
        throw ToolError("The value is not a finite number.");
    }
    // 3 ft to in: 0.3048 / 0.0254 is 12, and 3 times 12 is 36.
    if (source.category != Category::temperature) {
        // The factors' ratio first, so that no step overflows where the result does not.
        return finite(value * (source.factor / target.factor));
    }
    // Kelvin is the common middle step, so each scale needs one formula in and one out. 212 F
    // becomes (212 - 32) * 5 / 9 + 273.15 = 373.15, which leaves as 100 C. A source in K passes
    // through unchanged. The comparisons work for aliases too, because unit returns the table
    // symbol.
    double kelvin = value;
    if (source.symbol == "C") {
        kelvin = value + kelvinAtZeroCelsius;
    } else if (source.symbol == "F") {
        kelvin = (value - 32) * 5 / 9 + kelvinAtZeroCelsius;
    }
    // -300 C gives -26.85 and is refused. -459.67 F is absolute zero itself, but its
    // floating-point steps may land a hair below 0, which the tolerance lets through.
    if (kelvin < absoluteZeroTolerance) {
        throw ToolError("That temperature is below absolute zero.");
    }
    if (target.symbol == "C") {
        return finite(kelvin - kelvinAtZeroCelsius);
    }
    if (target.symbol == "F") {
        return finite((kelvin - kelvinAtZeroCelsius) * 9 / 5 + 32);
    }
    // The only temperature symbol left is K, so kelvin is already the answer. A new temperature
    // row would need its own branches above, or it would be treated as kelvin.
    return finite(kelvin);
}

std::string UnitConverter::format(double value) {
    // Negative zero compares equal to 0, so it prints without a sign.
    if (value == 0) {
        return "0";
    }
    // The value goes to text with a precision of 12 and is parsed back before Calculator::format
    // sees it. If parsing yields nothing, the unreduced value is formatted instead.
    const auto reduced = core::numbers::parseDouble(core::numbers::general(value, 12));
    return Calculator::format(CalcValue::real(reduced.value_or(value)));
}

} // namespace zorva::agents
