#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Router/ObservedPerformance.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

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

    static constexpr auto fields() {
        using C = RouteCandidate;
        return std::tuple{field("info", &C::info),
                          field("unavailableReason", &C::unavailableReason),
                          field("isFavorite", &C::isFavorite), field("recency", &C::recency),
                          field("observed", &C::observed)};
    }
    friend bool operator==(const RouteCandidate &a, const RouteCandidate &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RouteCandidate>
    : zorva::core::FieldHash<zorva::core::RouteCandidate> {};
