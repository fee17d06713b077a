#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zorva::persistence {

// How much disk space the store takes, as the data controls show it. Not stored.
struct StorageUsage {
    // Page size times the pages of the database that are not free.
    std::int64_t databaseBytes = 0;
    // Total size of the attachment folder's blob files.
    std::int64_t attachmentBytes = 0;
    std::int64_t attachmentFileCount = 0;

    // databaseBytes + attachmentBytes; std::overflow_error beyond the 64-bit range.
    [[nodiscard]] std::int64_t totalBytes() const;

    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Every key is required.
    [[nodiscard]] static StorageUsage fromJSON(const core::JSONValue &json,
                                               const core::CodingOptions &options = {});

    friend bool operator==(const StorageUsage &, const StorageUsage &) = default;
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::StorageUsage> {
    std::size_t operator()(const zorva::persistence::StorageUsage &usage) const {
        return usage.hash();
    }
};
