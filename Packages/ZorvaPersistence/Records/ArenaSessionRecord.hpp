#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// One arena run: the prompt every competitor answers, with its settings.
struct ArenaSessionRecord {
    std::string id{};
    // May be empty; the name shown in the arena history.
    std::string title{};
    std::string prompt{};
    // May be empty.
    std::string system{};
    core::GenerationParameters parameters;
    // Model identities hidden until revealed.
    bool blind = false;
    core::Date createdAt{};
    // The prompt template the session was filled from (no foreign key).
    std::optional<std::string> templateID{};

    static constexpr ZorvaTable databaseTable = ZorvaTable::arenaSession;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &ArenaSessionRecord::id),
                          field("title", &ArenaSessionRecord::title),
                          field("prompt", &ArenaSessionRecord::prompt),
                          field("system", &ArenaSessionRecord::system),
                          field("parameters", &ArenaSessionRecord::parameters),
                          field("blind", &ArenaSessionRecord::blind),
                          field("createdAt", &ArenaSessionRecord::createdAt),
                          field("templateID", &ArenaSessionRecord::templateID)};
    }

    friend bool operator==(const ArenaSessionRecord &a, const ArenaSessionRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<ArenaSessionRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ArenaSessionRecord>
    : zorva::core::FieldHash<zorva::persistence::ArenaSessionRecord> {};
