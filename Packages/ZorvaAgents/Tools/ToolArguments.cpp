/*
 * Looks up tool arguments by key and lets a missing member and one of the wrong type end in the
 * same default, so callers cannot tell the two apart.
 */
#include "ZorvaAgents/Tools/ToolArguments.hpp"

#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"

#include <algorithm>

namespace zorva::agents::ToolArguments {

std::string string(const core::JSONValue &arguments, std::string_view key) {
    const auto *member = arguments[key];
    const auto *text = member ? member->stringValue() : nullptr;
    return text ? *text : std::string();
}

std::optional<double> number(const core::JSONValue &arguments, std::string_view key) {
    const auto *member = arguments[key];
    // A string such as "5" is not parsed; it counts as absent.
    if (!member || member->kind() != core::JSONValue::Kind::number) {
        return std::nullopt;
    }
    return member->doubleValue();
}

bool boolean(const core::JSONValue &arguments, std::string_view key, bool fallback) {
    const auto *member = arguments[key];
    const auto value = member ? member->boolValue() : std::nullopt;
    return value.value_or(fallback);
}

std::int64_t integer(const core::JSONValue &arguments, std::string_view key, std::int64_t fallback,
                     std::int64_t low, std::int64_t high) {
    const auto *member = arguments[key];
    const auto value = member ? exactInt(*member) : std::nullopt;
    // The fallback is returned unclamped. With range 1 to 200 and fallback 50, a given 500 becomes
    // 200. std::clamp needs low to be no greater than high.
    return value ? std::clamp(*value, low, high) : fallback;
}

} // namespace zorva::agents::ToolArguments
