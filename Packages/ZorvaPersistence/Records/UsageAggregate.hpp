#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

namespace zorva::persistence {

// The sums over one group of usage rows, or over all rows of a range ("total"). Not stored; its
// coded form has every key, each required.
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

    static constexpr auto fields() {
        using A = UsageAggregate;
        return std::tuple{core::field("key", &A::key),
                          core::field("label", &A::label),
                          core::field("requests", &A::requests),
                          core::field("inputTokens", &A::inputTokens),
                          core::field("outputTokens", &A::outputTokens),
                          core::field("cachedInputTokens", &A::cachedInputTokens),
                          core::field("reasoningTokens", &A::reasoningTokens),
                          core::field("costUSD", &A::costUSD),
                          core::field("unpricedRequests", &A::unpricedRequests)};
    }

    friend bool operator==(const UsageAggregate &a, const UsageAggregate &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::UsageAggregate>
    : zorva::core::FieldHash<zorva::persistence::UsageAggregate> {};
