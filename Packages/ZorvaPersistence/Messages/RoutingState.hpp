#pragma once

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Router/ObservedPerformance.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

class ZorvaStore;

// What automatic routing and context budgeting keep with messages and conversations.

// How each model (keyed by its "provider|endpoint|model" text) did since `since`: its newest
// `limitPerModel` finished answers, stopped ones left out. Time to first token is the median
// over successes, tokens per second over all samples; the success rate is always present.
[[nodiscard]] std::map<std::string, core::ObservedPerformance>
observedPerformance(const ZorvaStore &store, core::Date since, std::int64_t limitPerModel);
namespace detail {
// The same figures from one scan of every answer since `since`, for comparison.
[[nodiscard]] std::map<std::string, core::ObservedPerformance>
observedPerformanceByScan(const ZorvaStore &store, core::Date since, std::int64_t limitPerModel);
} // namespace detail
// Stores the routing decision with the message; an unknown id changes nothing.
void setMessageRoute(const ZorvaStore &store, std::string_view id, const core::RouteRecord &route);
// Takes effect only on an answer still streaming without text.
void setMessageModel(const ZorvaStore &store, std::string_view id, const core::ModelRef &model);
// Stores or clears the conversation's summary of older turns, `updatedAt` unchanged;
// notFound ("This item").
void setContextSummary(const ZorvaStore &store, std::string_view conversationID,
                       const std::optional<core::ContextSummary> &summary);

} // namespace zorva::persistence
