#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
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

// One run of an agent, with its counters and summed usage.
struct AgentRunRecord {
    std::string id{};
    // Becomes absent when the profile is deleted.
    std::optional<std::string> profileID{};
    // Copied when the run starts, so the run keeps a name after its profile is gone.
    std::string profileName{};
    std::optional<core::ModelRef> model{};
    std::string goal{};
    AgentRunStatus status = AgentRunStatus::running;
    core::Date startedAt{};
    // Present exactly when the status is finished.
    std::optional<core::Date> finishedAt{};
    std::int64_t stepCount = 0;
    // Steps of kind toolCall.
    std::int64_t toolCallCount = 0;
    // The summed token counts of the steps; never NULL in its column.
    core::TokenUsage usage;
    // The summed cost of the steps that carried one; absent when none did.
    std::optional<double> costUSD{};
    // Redacted before it is stored.
    std::optional<std::string> result{};
    // A redacted failure message (plain text).
    std::optional<std::string> error{};

    static constexpr ZorvaTable databaseTable = ZorvaTable::agentRun;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &AgentRunRecord::id),
                          field("profileID", &AgentRunRecord::profileID),
                          field("profileName", &AgentRunRecord::profileName),
                          field("model", &AgentRunRecord::model),
                          field("goal", &AgentRunRecord::goal),
                          field("status", &AgentRunRecord::status),
                          field("startedAt", &AgentRunRecord::startedAt),
                          field("finishedAt", &AgentRunRecord::finishedAt),
                          field("stepCount", &AgentRunRecord::stepCount),
                          field("toolCallCount", &AgentRunRecord::toolCallCount),
                          field("usage", &AgentRunRecord::usage),
                          field("costUSD", &AgentRunRecord::costUSD),
                          field("result", &AgentRunRecord::result),
                          field("error", &AgentRunRecord::error)};
    }

    friend bool operator==(const AgentRunRecord &a, const AgentRunRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<AgentRunRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AgentRunRecord>
    : zorva::core::FieldHash<zorva::persistence::AgentRunRecord> {};
