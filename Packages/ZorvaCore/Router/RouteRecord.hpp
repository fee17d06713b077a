#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Router/TaskKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::core {

// Why a model answered one message: kept with every assistant message and shown beside it.
struct RouteRecord {
    // A model passed over, by display name, and why.
    struct Skipped {
        std::string model;
        // A full sentence, or the short title of the error that made the caller move on.
        std::string reason;

        [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
        [[nodiscard]] static Skipped fromJSON(const JSONValue &json,
                                              const CodingOptions &options = {});
        // Texts compare by canonical equivalence.
        friend bool operator==(const Skipped &a, const Skipped &b);
    };

    RoutingMode mode;
    TaskKind task;
    // After a fail-over, the model of the latest attempt.
    ModelRef selected;
    std::string selectedName;
    ExecutionLocation location;
    std::vector<std::string> reasons;
    // 0 on this computer; absent when the model has no pricing.
    std::optional<double> estimatedCostUSD;
    // The models tried before the one that answered, in the order tried.
    std::vector<Skipped> fallbackHistory;
    Date decidedAt;

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static RouteRecord fromJSON(const JSONValue &json,
                                              const CodingOptions &options = {});
    friend bool operator==(const RouteRecord &a, const RouteRecord &b);
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RouteRecord::Skipped> {
    std::size_t operator()(const zorva::core::RouteRecord::Skipped &value) const noexcept;
};

template <>
struct std::hash<zorva::core::RouteRecord> {
    std::size_t operator()(const zorva::core::RouteRecord &value) const noexcept;
};
