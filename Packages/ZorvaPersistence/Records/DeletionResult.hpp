#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zorva::persistence {

// What one deleting operation removed. An operation that deletes in several steps adds up its
// steps itself.
struct DeletionResult {
    // The rows the operation counts as deleted (each operation says which).
    std::int64_t rowsDeleted = 0;
    // The attachment files removed plus, where the operation measures it, the decrease of the
    // database's used bytes; never negative.
    std::int64_t bytesFreed = 0;

    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Both keys are required.
    [[nodiscard]] static DeletionResult fromJSON(const core::JSONValue &json,
                                                 const core::CodingOptions &options = {});

    friend bool operator==(const DeletionResult &, const DeletionResult &) = default;
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::DeletionResult> {
    std::size_t operator()(const zorva::persistence::DeletionResult &result) const {
        return result.hash();
    }
};
