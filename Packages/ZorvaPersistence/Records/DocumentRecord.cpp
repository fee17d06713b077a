/*
 * Compares and hashes documents through their field list, so a field missing from fields() counts
 * in neither.
 */
#include "ZorvaPersistence/Records/DocumentRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

static_assert(ZorvaRecord<DocumentRecord>);

bool operator==(const DocumentRecord &a, const DocumentRecord &b) {
    return core::equalFields(a, b);
}

std::size_t DocumentRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
