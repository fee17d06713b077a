#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/MessageStatus.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// What a message says and how its answer ended; every message holds one, and the finalising
// write of an answer replaces it. Not stored or serialised by itself.
struct MessageCompletion {
    std::string text{};
    // The model's reasoning text or summary; empty when there is none.
    std::string reasoningSummary{};
    std::vector<core::ToolCall> toolCalls{};
    MessageStatus status = MessageStatus::complete;
    std::optional<core::ZorvaError> error{};
    // What the provider reported as the model and the serving provider.
    std::optional<std::string> reportedModel{};
    std::optional<std::string> servedBy{};
    std::optional<core::TokenUsage> usage{};
    std::optional<core::StopReason> stopReason{};
    std::optional<core::CostEstimate> cost{};
    // Seconds from the start of the request.
    std::optional<double> timeToFirstToken{};
    std::optional<double> totalTime{};
    // The routing decision that chose the model; replaces the message's route only when present.
    std::optional<core::RouteRecord> route{};

    // The completion of a folded answer, without a route. The status follows the error alone:
    // none gives complete, a cancellation stopped, any other error (a timeout too) failed.
    [[nodiscard]] static MessageCompletion fromOutcome(const core::GenerationOutcome &outcome,
                                                       std::optional<core::CostEstimate> cost);

    static constexpr auto fields() {
        using C = MessageCompletion;
        return std::tuple{core::field("text", &C::text),
                          core::field("reasoningSummary", &C::reasoningSummary),
                          core::field("toolCalls", &C::toolCalls),
                          core::field("status", &C::status),
                          core::field("error", &C::error),
                          core::field("reportedModel", &C::reportedModel),
                          core::field("servedBy", &C::servedBy),
                          core::field("usage", &C::usage),
                          core::field("stopReason", &C::stopReason),
                          core::field("cost", &C::cost),
                          core::field("timeToFirstToken", &C::timeToFirstToken),
                          core::field("totalTime", &C::totalTime),
                          core::field("route", &C::route)};
    }

    friend bool operator==(const MessageCompletion &a, const MessageCompletion &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::MessageCompletion>
    : zorva::core::FieldHash<zorva::persistence::MessageCompletion> {};
