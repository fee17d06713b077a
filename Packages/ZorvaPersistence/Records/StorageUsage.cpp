#include "ZorvaPersistence/Records/StorageUsage.hpp"

#include "ZorvaCore/Support/Hashing.hpp"

#include <stdexcept>

namespace zorva::persistence {

std::int64_t StorageUsage::totalBytes() const {
    std::int64_t total = 0;
    if (__builtin_add_overflow(databaseBytes, attachmentBytes, &total)) {
        throw std::overflow_error("Storage total beyond the 64-bit range.");
    }
    return total;
}

core::JSONValue StorageUsage::toJSON(const core::CodingOptions &options) const {
    return core::CodingWriter(options)
        .set("databaseBytes", databaseBytes)
        .set("attachmentBytes", attachmentBytes)
        .set("attachmentFileCount", attachmentFileCount)
        .finish();
}

StorageUsage StorageUsage::fromJSON(const core::JSONValue &json,
                                    const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    return StorageUsage{in.required<std::int64_t>("databaseBytes"),
                        in.required<std::int64_t>("attachmentBytes"),
                        in.required<std::int64_t>("attachmentFileCount")};
}

std::size_t StorageUsage::hash() const {
    std::size_t seed = 0;
    core::hashField(seed, databaseBytes);
    core::hashField(seed, attachmentBytes);
    core::hashField(seed, attachmentFileCount);
    return seed;
}

} // namespace zorva::persistence
