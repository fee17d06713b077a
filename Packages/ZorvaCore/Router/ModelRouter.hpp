#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Router/RouteCandidate.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Router/RoutingError.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Router/TaskKind.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace zorva::core {

// What one request needs of a model.
struct TaskRequirements {
    enum class NeedsVision : bool { no, yes };
    enum class NeedsTools : bool { no, yes };

    // A negative token count becomes 0.
    TaskRequirements(TaskKind kind, NeedsVision needsVision, NeedsTools needsTools,
                     std::int64_t inputTokens, std::int64_t outputTokens);

    TaskKind kind;
    bool needsVision;
    bool needsTools;
    std::int64_t inputTokens;  // estimated tokens of the system text and messages
    std::int64_t outputTokens; // tokens kept for the answer

    static constexpr auto fields() {
        using T = TaskRequirements;
        return std::tuple{field("kind", &T::kind), field("needsVision", &T::needsVision),
                          field("needsTools", &T::needsTools),
                          field("inputTokens", &T::inputTokens),
                          field("outputTokens", &T::outputTokens)};
    }
    friend bool operator==(const TaskRequirements &, const TaskRequirements &) = default;
};

// The circumstances of one decision.
struct RoutingContext {
    bool isOffline = false;
    // The conversation's own model, for manual mode.
    std::optional<ModelRef> manual = std::nullopt;
    // Running hot: short requests are kept off this computer.
    bool deviceIsConstrained = false;

    static constexpr auto fields() {
        return std::tuple{field("isOffline", &RoutingContext::isOffline),
                          field("manual", &RoutingContext::manual),
                          field("deviceIsConstrained", &RoutingContext::deviceIsConstrained)};
    }
    friend bool operator==(const RoutingContext &, const RoutingContext &) = default;
};

struct RouteDecision {
    // Its fallback history is empty; the caller appends to it as it fails over.
    RouteRecord record;
    // Up to three models to try in order if the chosen one fails; empty in manual mode.
    std::vector<ModelRef> fallbacks;
    // Every candidate the filter removed, in candidate order.
    std::vector<RouteRecord::Skipped> rejected;

    static constexpr auto fields() {
        return std::tuple{field("record", &RouteDecision::record),
                          field("fallbacks", &RouteDecision::fallbacks),
                          field("rejected", &RouteDecision::rejected)};
    }
    friend bool operator==(const RouteDecision &, const RouteDecision &) = default;
};

// Chooses the model that answers a chat request, with fallbacks and reasons a user can read.
// Stateless; reads nothing but the clock.
namespace ModelRouter {

// More input tokens than this make a request long for the balanced mode.
inline constexpr std::int64_t smallPromptTokens = 1500;
inline constexpr std::size_t maximumFallbacks = 3;

// The candidates' order decides the order of `rejected` and breaks ties in every ranking.
// Throws RoutingError when no model can take the request.
[[nodiscard]] RouteDecision decide(RoutingMode mode, const TaskRequirements &task,
                                   std::span<const RouteCandidate> candidates,
                                   const RoutingContext &context);

enum class ProducedOutput : bool { no, yes };

// Whether the caller may try the next fallback after a failed attempt. Never once the attempt
// has shown output.
[[nodiscard]] bool mayFailOver(const ZorvaError &error, ProducedOutput producedOutput);

// The preference order: favourites, then the more recently used, then by display name.
[[nodiscard]] bool preferredFirst(const RouteCandidate &a, const RouteCandidate &b);
// The estimated cost in US dollars: 0 on this computer, absent for an unpriced cloud model.
[[nodiscard]] std::optional<double> cost(const RouteCandidate &candidate,
                                         const TaskRequirements &task);

} // namespace ModelRouter
} // namespace zorva::core

template <>
struct std::hash<zorva::core::TaskRequirements>
    : zorva::core::FieldHash<zorva::core::TaskRequirements> {};

template <>
struct std::hash<zorva::core::RoutingContext>
    : zorva::core::FieldHash<zorva::core::RoutingContext> {};

template <>
struct std::hash<zorva::core::RouteDecision> : zorva::core::FieldHash<zorva::core::RouteDecision> {
};
