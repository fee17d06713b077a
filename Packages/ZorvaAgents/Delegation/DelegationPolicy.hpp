#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <tuple>

namespace zorva::agents {

// Whether and how far an agent may hand work to sub-agents. The constructor clamps the limits.
struct DelegationPolicy {
    bool enabled;
    // Sessions below this depth may delegate: 1 to 2.
    std::int64_t maxDepth;
    // Sub-agents of one call running at once: 1 to 4.
    std::int64_t maxParallel;
    // Each sub-agent's step budget: 1 to 20.
    std::int64_t maxStepsPerDelegate;

    explicit DelegationPolicy(bool enabled = false, std::int64_t maxDepth = 1,
                              std::int64_t maxParallel = 3, std::int64_t maxStepsPerDelegate = 6);

    // Absent keys take the defaults, then the constructor's clamps apply.
    [[nodiscard]] static DelegationPolicy fromJSON(const core::JSONValue &json,
                                                   const core::CodingOptions &options = {});

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("enabled", &DelegationPolicy::enabled),
                          field("maxDepth", &DelegationPolicy::maxDepth),
                          field("maxParallel", &DelegationPolicy::maxParallel),
                          field("maxStepsPerDelegate", &DelegationPolicy::maxStepsPerDelegate)};
    }
    friend bool operator==(const DelegationPolicy &a, const DelegationPolicy &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::DelegationPolicy>
    : zorva::core::FieldHash<zorva::agents::DelegationPolicy> {};
