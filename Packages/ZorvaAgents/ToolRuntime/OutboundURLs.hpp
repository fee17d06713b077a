#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <vector>

namespace zorva::agents {

// The web addresses among a call's arguments: strings that are whole addresses (a scheme and
// "://" at the start, at most 4,000 characters once trimmed), objects by sorted key, arrays in
// order. The tools' default outbound probes.
[[nodiscard]] std::vector<core::URL> urls(const core::JSONValue &value);

} // namespace zorva::agents
