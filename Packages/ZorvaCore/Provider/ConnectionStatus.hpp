#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static ConnectionStatus fromJSON(const JSONValue &json,
                                                   const CodingOptions &options = {});

    friend bool operator==(const ConnectionStatus &a, const ConnectionStatus &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ConnectionStatus> {
    std::size_t operator()(const zorva::core::ConnectionStatus &status) const {
        return status.hash();
    }
};
