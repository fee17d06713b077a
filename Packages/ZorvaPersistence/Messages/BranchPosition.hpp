#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// Where a message stands among its siblings (the children of its parent, or the roots of its
// conversation), in sibling order: createdAt, then id. Its coded form has the keys "index",
// "count" and "siblingIDs".
struct BranchPosition {
    std::int64_t index = 0;
    // The siblings with the message itself; at least 2 in results.
    std::int64_t count = 0;
    // The message's own id is at `index`.
    std::vector<std::string> siblingIDs{};

    static constexpr auto fields() {
        return std::tuple{core::field("index", &BranchPosition::index),
                          core::field("count", &BranchPosition::count),
                          core::field("siblingIDs", &BranchPosition::siblingIDs)};
    }

    friend bool operator==(const BranchPosition &, const BranchPosition &) = default;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::BranchPosition>
    : zorva::core::FieldHash<zorva::persistence::BranchPosition> {};
