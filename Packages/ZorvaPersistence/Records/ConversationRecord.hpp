#pragma once

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Budget/TruncationStrategy.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/RoutingPreferences.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::persistence {

// One conversation (table "conversation"). Its `model` column holds the reference's JSON
// object, not the "provider|endpoint|model" text of the message table. The table's `seq` key is
// not a field.
struct ConversationRecord {
    std::string id;
    // May be empty until the first message gives it one.
    std::string title;
    core::Date createdAt;
    core::Date updatedAt;
    bool pinned = false;
    bool archived = false;
    core::ModelRef model{core::ProviderKind::openAI, ""};
    std::string systemPrompt;
    core::GenerationParameters parameters;
    // The user's cap on the context window, in tokens.
    std::optional<std::int64_t> contextWindowCap;
    core::TruncationStrategy truncationStrategy = core::TruncationStrategy::dropOldest;
    // Whether saved memories are used in this conversation.
    bool memoryEnabled = true;
    std::optional<std::string> presetID;
    std::optional<core::RoutingPreferences> routing;
    // The last message of the branch that is shown.
    std::optional<std::string> activeLeafID;
    std::optional<std::string> projectID;
    std::optional<core::RoutingMode> routingMode;
    std::optional<core::ContextSummary> contextSummary;
    // Whether older turns may be summarised instead of dropped.
    bool summarizeOlderTurns = true;

    ConversationRecord() = default;
    // Every field given; an absent `updatedAt` is `createdAt`.
    ConversationRecord(
        std::string id, std::string title, core::Date createdAt,
        std::optional<core::Date> updatedAt, bool pinned, bool archived, core::ModelRef model,
        std::string systemPrompt, core::GenerationParameters parameters,
        std::optional<std::int64_t> contextWindowCap, core::TruncationStrategy truncationStrategy,
        bool memoryEnabled, std::optional<std::string> presetID,
        std::optional<core::RoutingPreferences> routing, std::optional<std::string> activeLeafID,
        std::optional<std::string> projectID, std::optional<core::RoutingMode> routingMode,
        std::optional<core::ContextSummary> contextSummary, bool summarizeOlderTurns);

    // The token budget of this conversation's requests: the model's window, lowered to the cap
    // when there is one, at least 256; a negative reserve counts as 0.
    [[nodiscard]] core::ContextBudget contextBudget(std::int64_t modelWindow,
                                                    std::int64_t reservedForOutput) const;

    static constexpr ZorvaTable databaseTable = ZorvaTable::conversation;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        using R = ConversationRecord;
        return std::tuple{field("id", &R::id),
                          field("title", &R::title),
                          field("createdAt", &R::createdAt),
                          field("updatedAt", &R::updatedAt),
                          field("pinned", &R::pinned),
                          field("archived", &R::archived),
                          field("model", &R::model),
                          field("systemPrompt", &R::systemPrompt),
                          field("parameters", &R::parameters),
                          field("contextWindowCap", &R::contextWindowCap),
                          field("truncationStrategy", &R::truncationStrategy),
                          field("memoryEnabled", &R::memoryEnabled),
                          field("presetID", &R::presetID),
                          field("routing", &R::routing),
                          field("activeLeafID", &R::activeLeafID),
                          field("projectID", &R::projectID),
                          field("routingMode", &R::routingMode),
                          field("contextSummary", &R::contextSummary),
                          field("summarizeOlderTurns", &R::summarizeOlderTurns)};
    }

    friend bool operator==(const ConversationRecord &a, const ConversationRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<ConversationRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ConversationRecord>
    : zorva::core::FieldHash<zorva::persistence::ConversationRecord> {};
