/*
 * Compares and hashes arena sessions through the shared field helpers, and checks at compile time
 * that the type meets ZorvaRecord.
 */
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<ArenaSessionRecord>);

bool operator==(const ArenaSessionRecord &a, const ArenaSessionRecord &b) {
    return core::equalFields(a, b);
}

std::size_t ArenaSessionRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
