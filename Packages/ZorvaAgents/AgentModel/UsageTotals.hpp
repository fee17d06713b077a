#pragma once

#include "ZorvaCore/Domain/TokenUsage.hpp"

namespace zorva::agents {

// `usage` plus `other`, field by field: absent on both sides stays absent, otherwise an absent
// side counts as 0; the sum is bounded as a usage record bounds its counts.
[[nodiscard]] inline core::TokenUsage adding(const core::TokenUsage &usage,
                                             const core::TokenUsage &other) {
    return core::TokenUsage::sum(usage, other);
}

} // namespace zorva::agents
