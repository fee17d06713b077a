#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Router/TaskKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// Why a model answered one message: kept with every assistant message and shown beside it.
struct RouteRecord {
    // A model passed over, by display name, and why.
    struct Skipped {
        std::string model;
        // A full sentence, or the short title of the error that made the caller move on.
        std::string reason;

        static constexpr auto fields() {
            return std::tuple{field("model", &Skipped::model), field("reason", &Skipped::reason)};
        }
        friend bool operator==(const Skipped &a, const Skipped &b) { return equalFields(a, b); }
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

    static constexpr auto fields() {
        using R = RouteRecord;
        return std::tuple{field("mode", &R::mode),
                          field("task", &R::task),
                          field("selected", &R::selected),
                          field("selectedName", &R::selectedName),
                          field("location", &R::location),
                          field("reasons", &R::reasons),
                          field("estimatedCostUSD", &R::estimatedCostUSD),
                          field("fallbackHistory", &R::fallbackHistory),
                          field("decidedAt", &R::decidedAt)};
    }
    friend bool operator==(const RouteRecord &a, const RouteRecord &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RouteRecord::Skipped>
    : zorva::core::FieldHash<zorva::core::RouteRecord::Skipped> {};

template <>
struct std::hash<zorva::core::RouteRecord> : zorva::core::FieldHash<zorva::core::RouteRecord> {};
