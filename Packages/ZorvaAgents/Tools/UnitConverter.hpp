#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <array>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::agents {

// Conversion between the units of one category, by a fixed table of 46 units.
class UnitConverter {
public:
    enum class Category { length, mass, temperature, volume, data, time };
    static constexpr std::array allCategories = {Category::length,      Category::mass,
                                                 Category::temperature, Category::volume,
                                                 Category::data,        Category::time};

    struct Unit {
        Category category = Category::length;
        // The canonical symbol.
        std::string symbol;
        // One unit in the category's base unit (metre, kilogram, litre, byte, second); 1 for
        // temperatures, which convert by their own rule.
        double factor = 1;

        static constexpr auto fields() {
            return std::tuple{core::field("category", &Unit::category),
                              core::field("symbol", &Unit::symbol),
                              core::field("factor", &Unit::factor)};
        }
        friend bool operator==(const Unit &a, const Unit &b) { return core::equalFields(a, b); }
    };

    UnitConverter() = delete;

    [[nodiscard]] static std::string_view rawValue(Category category) noexcept;
    // Every category's symbols, "length: mm cm ...; mass: ...".
    [[nodiscard]] static std::string supportedUnits();
    // The unit a name stands for, by symbol or, folded to lower case, by symbol or alias; throws
    // a non-transient ToolError naming the supported units.
    [[nodiscard]] static Unit unit(std::string_view name);
    // Throws a non-transient ToolError for unknown or mismatched units, a non-finite value, a
    // temperature below absolute zero and a result too large for a finite number.
    [[nodiscard]] static double convert(double value, std::string_view from, std::string_view to);
    // The calculator's number text of the value reduced to 12 significant digits.
    [[nodiscard]] static std::string format(double value);
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::UnitConverter::Unit>
    : zorva::core::FieldHash<zorva::agents::UnitConverter::Unit> {};
