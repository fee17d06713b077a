#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::core {

// The price of one answer in US dollars, with where it came from.
struct CostEstimate {
    // How the amount was obtained. Stored by its case name.
    enum class Basis {
        reportedByProvider,
        estimatedFromUsage,
        estimatedFromText,
        onDevice,
        unavailable,
    };

    std::optional<double> amountUSD;
    Basis basis = Basis::unavailable;
    // The price list's date; only for the two computed bases.
    std::optional<std::string> pricingAsOf;

    // Nothing can be said: no usage or no prices.
    static const CostEstimate unavailable;
    // An on-device model costs nothing.
    static const CostEstimate onDevice;

    // "On device", "Cost unavailable", or the amount, preceded by "≈ " unless the provider
    // reported it.
    [[nodiscard]] std::string label() const;
    // "$0", "< $0.0001", then four, three or two decimals by size.
    [[nodiscard]] static std::string format(double amountUSD);

    static constexpr auto fields() {
        return std::tuple{field("amountUSD", &CostEstimate::amountUSD),
                          field("basis", &CostEstimate::basis),
                          field("pricingAsOf", &CostEstimate::pricingAsOf)};
    }
    friend bool operator==(const CostEstimate &a, const CostEstimate &b) {
        return equalFields(a, b);
    }
};

inline const CostEstimate CostEstimate::unavailable{std::nullopt, Basis::unavailable, std::nullopt};
inline const CostEstimate CostEstimate::onDevice{0.0, Basis::onDevice, std::nullopt};

template <>
struct EnumTraits<CostEstimate::Basis> {
    static constexpr std::array<std::pair<CostEstimate::Basis, std::string_view>, 5> cases{{
        {CostEstimate::Basis::reportedByProvider, "reportedByProvider"},
        {CostEstimate::Basis::estimatedFromUsage, "estimatedFromUsage"},
        {CostEstimate::Basis::estimatedFromText, "estimatedFromText"},
        {CostEstimate::Basis::onDevice, "onDevice"},
        {CostEstimate::Basis::unavailable, "unavailable"},
    }};
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::CostEstimate> : zorva::core::FieldHash<zorva::core::CostEstimate> {};
