#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AttachmentKind.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::persistence {

// One file attached to a message (table "attachment"). Its bytes are the blob named `sha256` in
// the attachment folder; identical bytes attached twice share one file.
struct AttachmentRecord {
    std::string id;
    std::string messageID;
    AttachmentKind kind = AttachmentKind::file;
    // The name shown for the file.
    std::string filename;
    std::string mimeType;
    std::int64_t byteSize = 0;
    // The lower-case SHA-256 of the bytes, which names the blob file.
    std::string sha256;
    // Text taken from the file.
    std::optional<std::string> extractedText;
    core::Date createdAt;

    static constexpr ZorvaTable databaseTable = ZorvaTable::attachment;
    static constexpr std::string_view databaseTableName = core::rawValue(databaseTable);
    static constexpr auto fields() {
        using R = AttachmentRecord;
        return std::tuple{field("id", &R::id),
                          field("messageID", &R::messageID),
                          field("kind", &R::kind),
                          field("filename", &R::filename),
                          field("mimeType", &R::mimeType),
                          field("byteSize", &R::byteSize),
                          field("sha256", &R::sha256),
                          field("extractedText", &R::extractedText),
                          field("createdAt", &R::createdAt)};
    }

    friend bool operator==(const AttachmentRecord &a, const AttachmentRecord &b) {
        return core::equalFields(a, b);
    }
};

static_assert(ZorvaRecord<AttachmentRecord>);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AttachmentRecord>
    : zorva::core::FieldHash<zorva::persistence::AttachmentRecord> {};
