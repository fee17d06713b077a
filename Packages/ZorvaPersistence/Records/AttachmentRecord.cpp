#include "ZorvaPersistence/Records/AttachmentRecord.hpp"

#include "ZorvaPersistence/Records/RecordEquality.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<AttachmentRecord>);

bool operator==(const AttachmentRecord &a, const AttachmentRecord &b) {
    return records::equalFields(a, b);
}

std::size_t AttachmentRecord::hash() const {
    return records::hashFields(*this);
}

} // namespace zorva::persistence
