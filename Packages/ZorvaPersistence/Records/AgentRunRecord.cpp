/*
 * Compares and hashes agent runs through the shared field helpers, and checks at compile time that
 * the type meets ZorvaRecord.
 */
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<AgentRunRecord>);

bool operator==(const AgentRunRecord &a, const AgentRunRecord &b) {
    return core::equalFields(a, b);
}

std::size_t AgentRunRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
