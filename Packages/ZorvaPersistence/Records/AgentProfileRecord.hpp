/*
 * Holds one agent profile as a plain value and describes it once, in fields(), as pairs of a name
 * and a member pointer. Equality and std::hash are both built on the generic field helpers, so
 * they need no member lists of their own. The table is named by a ZorvaTable constant, and a
 * compile-time check ties the type to the ZorvaRecord requirements.
 */
#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentEnums.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// An agent the user defined: instructions, model, tools and budgets. The limits are kept as
// given, neither clamped nor checked.
struct AgentProfileRecord {
    std::string id{};
    std::string name{};
    std::string instructions{};
    // Starts as the openAI provider with an empty model ID, so a default-built profile names no
    // model until one is assigned.
    core::ModelRef model{core::ProviderKind::openAI, ""};
    // Tool names in the order given; stored as a JSON array ("[]" when empty).
    std::vector<std::string> allowedTools{};
    std::int64_t maxSteps = 0;
    std::int64_t maxToolCalls = 0;
    std::int64_t maxOutputTokens = 0;
    // Absent: no cost limit.
    std::optional<double> maxCostUSD{};
    AgentMemoryPolicy memoryPolicy = AgentMemoryPolicy::none;
    // Default construction value-initialises both dates independently; the fallback from updatedAt
    // to createdAt belongs to the full constructor alone.
    core::Date createdAt{};
    core::Date updatedAt{};

    // Needed because declaring the full constructor below suppresses the implicit default one.
    AgentProfileRecord() = default;
    // Every field; an absent `updatedAt` is `createdAt`.
    AgentProfileRecord(std::string id, std::string name, std::string instructions,
                       core::ModelRef model, std::vector<std::string> allowedTools,
                       std::int64_t maxSteps, std::int64_t maxToolCalls,
                       std::int64_t maxOutputTokens, std::optional<double> maxCostUSD,
                       AgentMemoryPolicy memoryPolicy, core::Date createdAt,
                       std::optional<core::Date> updatedAt);

    static constexpr ZorvaTable databaseTable = ZorvaTable::agentProfile;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    // A new member has to be added here too, since the compiler does not notice one that is
    // missing from the tuple.
    static constexpr auto fields() {
        return std::tuple{field("id", &AgentProfileRecord::id),
                          field("name", &AgentProfileRecord::name),
                          field("instructions", &AgentProfileRecord::instructions),
                          field("model", &AgentProfileRecord::model),
                          field("allowedTools", &AgentProfileRecord::allowedTools),
                          field("maxSteps", &AgentProfileRecord::maxSteps),
                          field("maxToolCalls", &AgentProfileRecord::maxToolCalls),
                          field("maxOutputTokens", &AgentProfileRecord::maxOutputTokens),
                          field("maxCostUSD", &AgentProfileRecord::maxCostUSD),
                          field("memoryPolicy", &AgentProfileRecord::memoryPolicy),
                          field("createdAt", &AgentProfileRecord::createdAt),
                          field("updatedAt", &AgentProfileRecord::updatedAt)};
    }

    friend bool operator==(const AgentProfileRecord &a, const AgentProfileRecord &b) {
        return core::equalFields(a, b);
    }
};

// Breaks the build here, beside the type, when a change stops it from meeting the concept.
static_assert(ZorvaRecord<AgentProfileRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AgentProfileRecord>
    : zorva::core::FieldHash<zorva::persistence::AgentProfileRecord> {};
