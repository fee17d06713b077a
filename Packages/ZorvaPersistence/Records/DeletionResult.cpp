/*
 * Codes a deletion's two counts to JSON and back, and hashes them. Writer and reader must use the
 * same two key names, since reading requires both.
 */
#include "ZorvaPersistence/Records/DeletionResult.hpp"

#include "ZorvaCore/Support/Hashing.hpp"

namespace zorva::persistence {

core::JSONValue DeletionResult::toJSON(const core::CodingOptions &options) const {
    return core::CodingWriter(options)
        .set("rowsDeleted", rowsDeleted)
        .set("bytesFreed", bytesFreed)
        .finish();
}

DeletionResult DeletionResult::fromJSON(const core::JSONValue &json,
                                        const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    // Positional initialisation: the order here must follow the declaration order of the fields,
    // as both are std::int64_t and a swap would compile.
    return DeletionResult{in.required<std::int64_t>("rowsDeleted"),
                          in.required<std::int64_t>("bytesFreed")};
}

std::size_t DeletionResult::hash() const {
    std::size_t seed = 0;
    core::hashField(seed, rowsDeleted);
    core::hashField(seed, bytesFreed);
    return seed;
}

} // namespace zorva::persistence
