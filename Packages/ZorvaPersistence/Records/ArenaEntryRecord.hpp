#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/ArenaEntryStatus.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// One competing model's answer within an arena session.
struct ArenaEntryRecord {
    std::string id;
    std::string sessionID;
    // The competitor's position in the order the user chose, 0 first.
    std::int64_t ordinal = 0;
    core::ModelRef model{core::ProviderKind::openAI, ""};
    // What the provider reported at the start of its answer.
    std::optional<std::string> reportedModel;
    std::optional<std::string> servedBy;
    // Empty until the model writes.
    std::string text;
    ArenaEntryStatus status = ArenaEntryStatus::pending;
    std::optional<core::TokenUsage> usage;
    std::optional<double> timeToFirstToken;
    std::optional<double> totalTime;
    std::optional<double> tokensPerSecond;
    std::optional<core::CostEstimate> cost;
    std::optional<core::ZorvaError> error;
    std::optional<core::StopReason> stopReason;
    // The user's preferred answer of the session.
    bool isWinner = false;
    // The entry's place in the order the session shows its entries; also picks its blind label.
    std::int64_t revealOrder = 0;
    core::Date createdAt{};

    // "Model A" to "Model Z" for reveal orders 0 to 25 (a negative order gives "Model A"), then
    // "Model 27", "Model 28" and so on.
    [[nodiscard]] std::string blindLabel() const;

    static constexpr ZorvaTable databaseTable = ZorvaTable::arenaEntry;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &ArenaEntryRecord::id),
                          field("sessionID", &ArenaEntryRecord::sessionID),
                          field("ordinal", &ArenaEntryRecord::ordinal),
                          field("model", &ArenaEntryRecord::model),
                          field("reportedModel", &ArenaEntryRecord::reportedModel),
                          field("servedBy", &ArenaEntryRecord::servedBy),
                          field("text", &ArenaEntryRecord::text),
                          field("status", &ArenaEntryRecord::status),
                          field("usage", &ArenaEntryRecord::usage),
                          field("timeToFirstToken", &ArenaEntryRecord::timeToFirstToken),
                          field("totalTime", &ArenaEntryRecord::totalTime),
                          field("tokensPerSecond", &ArenaEntryRecord::tokensPerSecond),
                          field("cost", &ArenaEntryRecord::cost),
                          field("error", &ArenaEntryRecord::error),
                          field("stopReason", &ArenaEntryRecord::stopReason),
                          field("isWinner", &ArenaEntryRecord::isWinner),
                          field("revealOrder", &ArenaEntryRecord::revealOrder),
                          field("createdAt", &ArenaEntryRecord::createdAt)};
    }

    friend bool operator==(const ArenaEntryRecord &a, const ArenaEntryRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<ArenaEntryRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ArenaEntryRecord>
    : zorva::core::FieldHash<zorva::persistence::ArenaEntryRecord> {};
