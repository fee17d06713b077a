/*
 * Refuses anything a double cannot carry exactly, then casts the rest.
 */
#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"

#include <cmath>

namespace zorva::agents {

std::optional<std::int64_t> exactInt(const core::JSONValue &value) {
    if (value.kind() != core::JSONValue::Kind::number) {
        return std::nullopt;
    }
    const double x = *value.doubleValue();
    constexpr double limit = 9007199254740992.0; // 2^53
    // 2^53 itself is refused because 2^53 + 1 rounds to the same double.
    if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) >= limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(x);
}

} // namespace zorva::agents
