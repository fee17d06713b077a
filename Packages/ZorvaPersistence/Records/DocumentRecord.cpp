#include "ZorvaPersistence/Records/DocumentRecord.hpp"

#include "ZorvaPersistence/Records/RecordEquality.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<DocumentRecord>);

bool operator==(const DocumentRecord &a, const DocumentRecord &b) {
    return records::equalFields(a, b);
}

std::size_t DocumentRecord::hash() const {
    return records::hashFields(*this);
}

} // namespace zorva::persistence
