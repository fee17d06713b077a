#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentEnums.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// One step of an agent run, as stored: its texts already redacted.
struct AgentStepRecord {
    std::string id{};
    std::string runID{};
    // Position in the run, 0 first, unique within the run.
    std::int64_t ordinal = 0;
    AgentStepKind kind = AgentStepKind::note;
    std::optional<std::string> toolName{};
    // May be empty.
    std::string text{};
    // Compact JSON text with secrets masked; the column holds the text itself.
    std::optional<std::string> inputJSON{};
    std::optional<std::string> outputJSON{};
    std::optional<ApprovalDecision> approval{};
    core::Date createdAt{};
    std::optional<core::Date> finishedAt{};
    std::optional<core::TokenUsage> usage{};
    std::optional<double> costUSD{};

    // The parsed `inputJSON` / `outputJSON`, parsed again on each call; absent when the text is
    // absent or not valid JSON.
    [[nodiscard]] std::optional<core::JSONValue> input() const;
    [[nodiscard]] std::optional<core::JSONValue> output() const;

    static constexpr ZorvaTable databaseTable = ZorvaTable::agentStep;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &AgentStepRecord::id),
                          field("runID", &AgentStepRecord::runID),
                          field("ordinal", &AgentStepRecord::ordinal),
                          field("kind", &AgentStepRecord::kind),
                          field("toolName", &AgentStepRecord::toolName),
                          field("text", &AgentStepRecord::text),
                          field("inputJSON", &AgentStepRecord::inputJSON),
                          field("outputJSON", &AgentStepRecord::outputJSON),
                          field("approval", &AgentStepRecord::approval),
                          field("createdAt", &AgentStepRecord::createdAt),
                          field("finishedAt", &AgentStepRecord::finishedAt),
                          field("usage", &AgentStepRecord::usage),
                          field("costUSD", &AgentStepRecord::costUSD)};
    }

    friend bool operator==(const AgentStepRecord &a, const AgentStepRecord &b);
    [[nodiscard]] std::size_t hash() const;
};

// A step as the caller hands it to the store; appending it redacts its texts and makes the row.
struct AgentStepDraft {
    AgentStepKind kind;
    std::optional<std::string> toolName{};
    std::string text{};
    std::optional<core::JSONValue> input{};
    std::optional<core::JSONValue> output{};
    std::optional<ApprovalDecision> approval{};
    std::optional<core::TokenUsage> usage{};
    std::optional<double> costUSD{};
    core::Date createdAt;
    std::optional<core::Date> finishedAt{};

    AgentStepDraft(AgentStepKind kind, std::optional<std::string> toolName, std::string text,
                   std::optional<core::JSONValue> input, std::optional<core::JSONValue> output,
                   std::optional<ApprovalDecision> approval, std::optional<core::TokenUsage> usage,
                   std::optional<double> costUSD, core::Date createdAt,
                   std::optional<core::Date> finishedAt);

    friend bool operator==(const AgentStepDraft &a, const AgentStepDraft &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AgentStepRecord> {
    std::size_t operator()(const zorva::persistence::AgentStepRecord &record) const {
        return record.hash();
    }
};

template <>
struct std::hash<zorva::persistence::AgentStepDraft> {
    std::size_t operator()(const zorva::persistence::AgentStepDraft &draft) const {
        return draft.hash();
    }
};
