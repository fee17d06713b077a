#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::core {

// The result of checking a provider's key and endpoint; shown with the provider's key.
struct ConnectionStatus {
    // The provider accepted the key and answered.
    bool ok = false;
    // One line for the user about the result, worded by the provider adapter.
    std::string detail{};
    // How many models the check found, when it counted them.
    std::optional<std::int64_t> modelCount{};
    std::optional<double> remainingCreditUSD{};
    Date checkedAt{};

    static constexpr auto fields() {
        using S = ConnectionStatus;
        return std::tuple{
            field("ok", &S::ok), field("detail", &S::detail), field("modelCount", &S::modelCount),
            field("remainingCreditUSD", &S::remainingCreditUSD), field("checkedAt", &S::checkedAt)};
    }
    friend bool operator==(const ConnectionStatus &a, const ConnectionStatus &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ConnectionStatus>
    : zorva::core::FieldHash<zorva::core::ConnectionStatus> {};
