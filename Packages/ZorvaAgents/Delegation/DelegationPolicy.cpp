/*
 * Builds a delegation policy whose limits are in range from the start. Reading from JSON goes
 * through the same constructor, so a number outside the limits is pulled to the nearest bound and
 * not rejected: a maxDepth of 5 becomes 2, a maxParallel of 0 becomes 1.
 */
#include "ZorvaAgents/Delegation/DelegationPolicy.hpp"

#include <algorithm>

namespace zorva::agents {

DelegationPolicy::DelegationPolicy(bool enabled, std::int64_t maxDepth, std::int64_t maxParallel,
                                   std::int64_t maxStepsPerDelegate)
    : enabled(enabled)
    , maxDepth(std::clamp<std::int64_t>(maxDepth, 1, 2))
    , maxParallel(std::clamp<std::int64_t>(maxParallel, 1, 4))
    , maxStepsPerDelegate(std::clamp<std::int64_t>(maxStepsPerDelegate, 1, 20)) {}

DelegationPolicy DelegationPolicy::fromJSON(const core::JSONValue &json,
                                            const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    // These fallbacks repeat the constructor's default arguments in the header and have to change
    // together with them.
    return DelegationPolicy(in.optional<bool>("enabled").value_or(false),
                            in.optional<std::int64_t>("maxDepth").value_or(1),
                            in.optional<std::int64_t>("maxParallel").value_or(3),
                            in.optional<std::int64_t>("maxStepsPerDelegate").value_or(6));
}

} // namespace zorva::agents
