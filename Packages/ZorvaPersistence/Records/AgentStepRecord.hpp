/*
 * Describes an agent step in two forms: the draft a caller hands over and the record kept in the
 * table. The draft carries its input and output as JSON values, while the record carries them as
 * text and parses them on demand. The record adds what ties a step to its place, namely an id, a
 * run and an ordinal. Each form lists its members in its own fields(), which equality and hashing
 * build on, but the table constants and the ZorvaRecord check belong to the record alone.
 */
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
    // Follows the same form as inputJSON and is absent independently of it.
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
    // Lists the two JSON members as text, not the parsed results of input() and output(), so
    // working through the fields parses nothing.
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

    // The JSON members are compared as strings, so {"a":1} and {"a": 1} count as different here
    // although they parse to the same value.
    friend bool operator==(const AgentStepRecord &a, const AgentStepRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<AgentStepRecord>);

// A step as the caller hands it to the store; appending it redacts its texts and makes the row.
struct AgentStepDraft {
    // Has no default value, and the type has no default constructor, so the caller must choose a
    // kind for each draft.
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

    // Takes every member in declaration order with no default arguments, so an absent part has to
    // be passed explicitly as std::nullopt. The text and the draft's creation date are not
    // optional.
    AgentStepDraft(AgentStepKind kind, std::optional<std::string> toolName, std::string text,
                   std::optional<core::JSONValue> input, std::optional<core::JSONValue> output,
                   std::optional<ApprovalDecision> approval, std::optional<core::TokenUsage> usage,
                   std::optional<double> costUSD, core::Date createdAt,
                   std::optional<core::Date> finishedAt);

    // Has no id, runID or ordinal entry, so two drafts with the same content are equal whichever
    // run they are meant for.
    static constexpr auto fields() {
        using D = AgentStepDraft;
        return std::tuple{field("kind", &D::kind),           field("toolName", &D::toolName),
                          field("text", &D::text),           field("input", &D::input),
                          field("output", &D::output),       field("approval", &D::approval),
                          field("usage", &D::usage),         field("costUSD", &D::costUSD),
                          field("createdAt", &D::createdAt), field("finishedAt", &D::finishedAt)};
    }

    friend bool operator==(const AgentStepDraft &a, const AgentStepDraft &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::persistence

// Specialised at global scope after the record is complete, which lets it serve as a key in
// unordered containers.
template <>
struct std::hash<zorva::persistence::AgentStepRecord>
    : zorva::core::FieldHash<zorva::persistence::AgentStepRecord> {};

template <>
struct std::hash<zorva::persistence::AgentStepDraft>
    : zorva::core::FieldHash<zorva::persistence::AgentStepDraft> {};
