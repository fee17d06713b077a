#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstdint>
#include <optional>

namespace zorva::agents {

// The integer of a JSON number that is finite, whole and below 2^53 in magnitude; absent for
// every other value, a string of digits included.
[[nodiscard]] std::optional<std::int64_t> exactInt(const core::JSONValue &value);

} // namespace zorva::agents
