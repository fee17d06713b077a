#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <tuple>

namespace zorva::persistence {

// What one deleting operation removed. An operation that deletes in several steps adds up its
// steps itself. Its coded form has both keys, each required.
struct DeletionResult {
    // The rows the operation counts as deleted (each operation says which).
    std::int64_t rowsDeleted = 0;
    // The attachment files removed plus, where the operation measures it, the decrease of the
    // database's used bytes; never negative.
    std::int64_t bytesFreed = 0;

    static constexpr auto fields() {
        return std::tuple{core::field("rowsDeleted", &DeletionResult::rowsDeleted),
                          core::field("bytesFreed", &DeletionResult::bytesFreed)};
    }

    friend bool operator==(const DeletionResult &, const DeletionResult &) = default;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::DeletionResult>
    : zorva::core::FieldHash<zorva::persistence::DeletionResult> {};
