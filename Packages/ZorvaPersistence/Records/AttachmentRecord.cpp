/*
 * Compares and hashes attachments through the shared field helpers, and checks at compile time
 * that the type meets ZorvaRecord.
 */
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<AttachmentRecord>);

bool operator==(const AttachmentRecord &a, const AttachmentRecord &b) {
    return core::equalFields(a, b);
}

std::size_t AttachmentRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
