#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaPersistence/Records/MessageStatus.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {

// The final state of an assistant answer, written over its message when the answer ends. Not
// stored or serialised itself.
struct MessageCompletion {
    std::string text;
    std::string reasoningSummary;
    std::vector<core::ToolCall> toolCalls;
    MessageStatus status = MessageStatus::complete;
    std::optional<core::ZorvaError> error;
    std::optional<std::string> reportedModel;
    std::optional<std::string> servedBy;
    std::optional<core::TokenUsage> usage;
    std::optional<core::StopReason> stopReason;
    std::optional<core::CostEstimate> cost;
    std::optional<double> timeToFirstToken;
    std::optional<double> totalTime;
    // Replaces the message's route only when present.
    std::optional<core::RouteRecord> route;

    // Every field but `route`, which starts absent.
    MessageCompletion(std::string text, std::string reasoningSummary,
                      std::vector<core::ToolCall> toolCalls, MessageStatus status,
                      std::optional<core::ZorvaError> error,
                      std::optional<std::string> reportedModel, std::optional<std::string> servedBy,
                      std::optional<core::TokenUsage> usage,
                      std::optional<core::StopReason> stopReason,
                      std::optional<core::CostEstimate> cost,
                      std::optional<double> timeToFirstToken, std::optional<double> totalTime);

    // The completion of a folded answer. The status follows the error alone: none gives
    // complete, a cancellation stopped, any other error (a timeout too) failed.
    MessageCompletion(const core::GenerationOutcome &outcome,
                      std::optional<core::CostEstimate> cost);

    friend bool operator==(const MessageCompletion &a, const MessageCompletion &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::MessageCompletion> {
    std::size_t operator()(const zorva::persistence::MessageCompletion &completion) const {
        return completion.hash();
    }
};
