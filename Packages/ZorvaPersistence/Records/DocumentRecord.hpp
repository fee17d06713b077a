#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// A text imported into Knowledge; its chunks are ChunkRecord rows.
struct DocumentRecord {
    std::string id{};
    std::string name{};
    // The kind of source as the importer names it ("pdf", "markdown", "source").
    std::string kind{};
    // Bytes of the document's text in UTF-8.
    std::int64_t byteSize = 0;
    // SHA-256 of the text in UTF-8, 64 lower-case hexadecimal digits.
    std::string sha256{};
    core::Date createdAt{};
    std::optional<std::string> projectID{};

    static constexpr ZorvaTable databaseTable = ZorvaTable::document;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        return std::tuple{field("id", &DocumentRecord::id),
                          field("name", &DocumentRecord::name),
                          field("kind", &DocumentRecord::kind),
                          field("byteSize", &DocumentRecord::byteSize),
                          field("sha256", &DocumentRecord::sha256),
                          field("createdAt", &DocumentRecord::createdAt),
                          field("projectID", &DocumentRecord::projectID)};
    }

    friend bool operator==(const DocumentRecord &a, const DocumentRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<DocumentRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::DocumentRecord>
    : zorva::core::FieldHash<zorva::persistence::DocumentRecord> {};
