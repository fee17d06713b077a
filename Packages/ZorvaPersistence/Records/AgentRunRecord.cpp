#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include "ZorvaPersistence/Records/RecordEquality.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<AgentRunRecord>);

bool operator==(const AgentRunRecord &a, const AgentRunRecord &b) {
    return records::equalFields(a, b);
}

std::size_t AgentRunRecord::hash() const {
    return records::hashFields(*this);
}

} // namespace zorva::persistence
