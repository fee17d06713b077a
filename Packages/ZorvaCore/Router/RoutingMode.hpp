#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::core {

// How a conversation's model is chosen for each request. Stored by its case name.
enum class RoutingMode {
    manual,
    localOnly,
    cloudPreferred,
    balanced,
    costOptimized,
    performanceOptimized,
};

template <>
struct EnumTraits<RoutingMode> {
    static constexpr std::array<std::pair<RoutingMode, std::string_view>, 6> cases{{
        {RoutingMode::manual, "manual"},
        {RoutingMode::localOnly, "localOnly"},
        {RoutingMode::cloudPreferred, "cloudPreferred"},
        {RoutingMode::balanced, "balanced"},
        {RoutingMode::costOptimized, "costOptimized"},
        {RoutingMode::performanceOptimized, "performanceOptimized"},
    }};
};

// The stored string, which also identifies the mode in lists.
[[nodiscard]] constexpr std::string_view id(RoutingMode mode) {
    return rawValue(mode);
}

// The short label of a picker.
[[nodiscard]] std::string_view title(RoutingMode mode);
// The one sentence shown under the label.
[[nodiscard]] std::string summary(RoutingMode mode);
[[nodiscard]] constexpr bool allowsCloud(RoutingMode mode) {
    return mode != RoutingMode::localOnly;
}

} // namespace zorva::core
