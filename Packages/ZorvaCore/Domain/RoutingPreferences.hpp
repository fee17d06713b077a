#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <functional>
#include <string>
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

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static RoutingPreferences fromJSON(const JSONValue &json,
                                                     const CodingOptions &options = {});

    friend bool operator==(const RoutingPreferences &a, const RoutingPreferences &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RoutingPreferences> {
    std::size_t operator()(const zorva::core::RoutingPreferences &routing) const {
        return routing.hash();
    }
};
