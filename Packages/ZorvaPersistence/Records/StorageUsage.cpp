/*
 * Sums the two byte counts with a checked addition, because plain signed overflow is undefined
 * behaviour; the file count stays out.
 */
#include "ZorvaPersistence/Records/StorageUsage.hpp"

#include <stdexcept>

namespace zorva::persistence {

std::int64_t StorageUsage::totalBytes() const {
    std::int64_t total = 0;
    if (__builtin_add_overflow(databaseBytes, attachmentBytes, &total)) {
        throw std::overflow_error("Storage total beyond the 64-bit range.");
    }
    return total;
}

} // namespace zorva::persistence
