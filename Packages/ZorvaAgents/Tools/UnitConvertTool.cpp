/*
 * Offers unit conversion as a tool: the schema asks for a value and two unit names, and
 * UnitConverter does the lookup, arithmetic and formatting. run has no checks of its own and
 * relies on convert to throw for unknown units, mixed categories and non-finite values.
 */
#include "ZorvaAgents/Tools/UnitConvertTool.hpp"

#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaAgents/Tools/UnitConverter.hpp"

#include <limits>

namespace zorva::agents {
namespace {

using core::JSONValue;

constexpr int longestUnitName = 30;

core::ToolDefinition unitConvertDefinition() {
    const auto unitName =
        JSONValue::object({{"type", "string"}, {"minLength", 1}, {"maxLength", longestUnitName}});
    return {
        "unit_convert",
        "Converts a value between units of length, mass, temperature, volume (US customary), "
        "data size and time. Units: " +
            UnitConverter::supportedUnits() + ".",
        JSONValue::object(
            {{"type", "object"},
             {"properties", JSONValue::object({{"value", JSONValue::object({{"type", "number"}})},
                                               {"from", unitName},
                                               {"to", unitName}})},
             {"required", JSONValue::array({"value", "from", "to"})},
             {"additionalProperties", false}})};
}

} // namespace

UnitConvertTool::UnitConvertTool()
    : ComputationTool(unitConvertDefinition()) {}

ToolOutput UnitConvertTool::run(const JSONValue &arguments, const ToolContext &,
                                std::stop_token) const {
    // A missing value becomes NaN rather than 0, so convert refuses it instead of answering for a
    // number that was not given.
    const double value = ToolArguments::number(arguments, "value")
                             .value_or(std::numeric_limits<double>::quiet_NaN());
    const auto from = ToolArguments::string(arguments, "from");
    const auto to = ToolArguments::string(arguments, "to");
    const double result = UnitConverter::convert(value, from, to);
    // Units print under their table symbols, not as typed: 5 from "Miles" to "km" gives 8.04672,
    // labelled mi and km. convert has already resolved both names, so these lookups find them
    // again.
    return {UnitConverter::format(value) + " " + UnitConverter::unit(from).symbol + " = " +
                UnitConverter::format(result) + " " + UnitConverter::unit(to).symbol,
            false, false};
}

} // namespace zorva::agents
