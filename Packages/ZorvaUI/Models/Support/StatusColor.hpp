#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/ModelLibrary/ProviderState.hpp"

namespace zorva::ui {

// The colour of a provider's key and connection state: tertiary without a key, danger with an
// error, secondary before any check, then success or danger by the last check.
[[nodiscard]] design::DynamicColor statusColor(const ProviderState &state);

} // namespace zorva::ui
