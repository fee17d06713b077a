#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include "ZorvaPersistence/Records/RecordEquality.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<ArenaSessionRecord>);

bool operator==(const ArenaSessionRecord &a, const ArenaSessionRecord &b) {
    return records::equalFields(a, b);
}

std::size_t ArenaSessionRecord::hash() const {
    return records::hashFields(*this);
}

} // namespace zorva::persistence
