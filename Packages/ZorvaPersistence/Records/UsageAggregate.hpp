#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zorva::persistence {

// The sums over one group of usage rows, or over all rows of a range ("total"). Not stored.
struct UsageAggregate {
    // Unique within one result; "total" for the total of a range.
    std::string key;
    // Shown for the group; "Total" for the total of a range.
    std::string label;
    std::int64_t requests = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t reasoningTokens = 0;
    // The sum of the known costs; rows without a cost add nothing.
    double costUSD = 0;
    // Rows of the group without a cost.
    std::int64_t unpricedRequests = 0;

    [[nodiscard]] const std::string &id() const noexcept { return key; }
    // inputTokens + outputTokens, cached and reasoning tokens not added;
    // std::overflow_error beyond the 64-bit range.
    [[nodiscard]] std::int64_t totalTokens() const;

    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Every key is required.
    [[nodiscard]] static UsageAggregate fromJSON(const core::JSONValue &json,
                                                 const core::CodingOptions &options = {});

    friend bool operator==(const UsageAggregate &a, const UsageAggregate &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::UsageAggregate> {
    std::size_t operator()(const zorva::persistence::UsageAggregate &aggregate) const {
        return aggregate.hash();
    }
};
