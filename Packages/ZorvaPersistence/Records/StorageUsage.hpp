#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <tuple>

namespace zorva::persistence {

// How much disk space the store takes, as the data controls show it. Not stored; its coded form
// has every key, each required.
struct StorageUsage {
    // Page size times the pages of the database that are not free.
    std::int64_t databaseBytes = 0;
    // Total size of the attachment folder's blob files.
    std::int64_t attachmentBytes = 0;
    std::int64_t attachmentFileCount = 0;

    // databaseBytes + attachmentBytes; std::overflow_error beyond the 64-bit range.
    [[nodiscard]] std::int64_t totalBytes() const;

    static constexpr auto fields() {
        return std::tuple{core::field("databaseBytes", &StorageUsage::databaseBytes),
                          core::field("attachmentBytes", &StorageUsage::attachmentBytes),
                          core::field("attachmentFileCount", &StorageUsage::attachmentFileCount)};
    }

    friend bool operator==(const StorageUsage &, const StorageUsage &) = default;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::StorageUsage>
    : zorva::core::FieldHash<zorva::persistence::StorageUsage> {};
