#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Router/ObservedPerformance.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorva::core {

// One model offered to the router, as the model library sees it.
struct RouteCandidate {
    ModelInfo info;
    // Present when the model cannot be used now: the reason shown (a missing key, for example).
    std::optional<std::string> unavailableReason = std::nullopt;
    bool isFavorite = false;
    // Position in the recently used list, smaller is more recent; absent when not in it.
    std::optional<std::int64_t> recency = std::nullopt;
    std::optional<ObservedPerformance> observed = std::nullopt;

    // Runs on this computer; every other provider, custom endpoints included, is the cloud.
    [[nodiscard]] bool isOnDevice() const noexcept { return isLocal(info.ref.provider); }

    friend bool operator==(const RouteCandidate &a, const RouteCandidate &b);
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RouteCandidate> {
    std::size_t operator()(const zorva::core::RouteCandidate &value) const noexcept;
};
