#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// Who made a memory. Stored by its case name; reading a column or JSON is tolerant (any text
// but "conversation" and "agent" reads as `user`), while core::fromRawValue stays strict.
enum class MemoryOrigin { user, conversation, agent };

// How the origin is shown: "you wrote it", "saved from a conversation", "proposed by an agent
// and approved by you".
[[nodiscard]] std::string_view label(MemoryOrigin origin);

// The tolerant reading of a stored origin text (exact comparison, no case folding).
[[nodiscard]] MemoryOrigin memoryOriginReading(std::string_view text);

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::MemoryOrigin> {
    using O = zorva::persistence::MemoryOrigin;
    static constexpr std::array<std::pair<O, std::string_view>, 3> cases{{
        {O::user, "user"},
        {O::conversation, "conversation"},
        {O::agent, "agent"},
    }};
};

// The tolerant readings of a column and of JSON.
template <>
struct zorva::persistence::DatabaseValueConvertible<zorva::persistence::MemoryOrigin> {
    static constexpr bool supported = true;
    static DatabaseValue toDatabaseValue(MemoryOrigin value) { return value; }
    static MemoryOrigin fromDatabaseValue(const DatabaseValue &value, std::string_view column) {
        if (const auto *text = value.text()) {
            return memoryOriginReading(*text);
        }
        detail::throwColumnMismatch(column, "text", value);
    }
};

template <>
struct zorva::core::Coder<zorva::persistence::MemoryOrigin, void> {
    static JSONValue encode(zorva::persistence::MemoryOrigin value, const CodingOptions &) {
        return JSONValue(std::string(rawValue(value)));
    }
    static zorva::persistence::MemoryOrigin decode(const CodingReader &reader) {
        return zorva::persistence::memoryOriginReading(reader.string());
    }
};

namespace zorva::persistence {

// A short fact every model of a conversation is told; global, or limited to one project.
struct MemoryRecord {
    std::string id{};
    std::string text{};
    core::Date createdAt{};
    core::Date updatedAt{};
    // Only enabled memories are given to models.
    bool enabled = true;
    std::optional<std::string> sourceConversationID{};
    MemoryOrigin origin = MemoryOrigin::user;
    // Absent: every conversation; present: only the conversations of that project.
    std::optional<std::string> projectID{};
    std::optional<std::string> sourceMessageID{};

    static constexpr ZorvaTable databaseTable = ZorvaTable::memory;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &MemoryRecord::id),
                          field("text", &MemoryRecord::text),
                          field("createdAt", &MemoryRecord::createdAt),
                          field("updatedAt", &MemoryRecord::updatedAt),
                          field("enabled", &MemoryRecord::enabled),
                          field("sourceConversationID", &MemoryRecord::sourceConversationID),
                          field("origin", &MemoryRecord::origin),
                          field("projectID", &MemoryRecord::projectID),
                          field("sourceMessageID", &MemoryRecord::sourceMessageID)};
    }

    friend bool operator==(const MemoryRecord &a, const MemoryRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<MemoryRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::MemoryRecord>
    : zorva::core::FieldHash<zorva::persistence::MemoryRecord> {};
