#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// What to ask of a routing service that spreads requests over upstream providers.
struct RoutingPreferences {
    // Upstream provider names to try, in order of preference.
    std::vector<std::string> providerOrder{};
    // Whether the service may fall back to providers outside that order.
    bool allowFallbacks = true;
    // Ask for upstream providers that do not collect request data.
    bool denyDataCollection = false;
    // Further model identifiers the service may fall back to.
    std::vector<std::string> fallbackModels{};

    // The neutral value: no order, fallbacks allowed, collection not denied, no fallback models.
    [[nodiscard]] bool isDefault() const {
        return providerOrder.empty() && allowFallbacks && !denyDataCollection &&
               fallbackModels.empty();
    }

    static constexpr auto fields() {
        using R = RoutingPreferences;
        return std::tuple{field("providerOrder", &R::providerOrder),
                          field("allowFallbacks", &R::allowFallbacks),
                          field("denyDataCollection", &R::denyDataCollection),
                          field("fallbackModels", &R::fallbackModels)};
    }
    friend bool operator==(const RoutingPreferences &a, const RoutingPreferences &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RoutingPreferences>
    : zorva::core::FieldHash<zorva::core::RoutingPreferences> {};
