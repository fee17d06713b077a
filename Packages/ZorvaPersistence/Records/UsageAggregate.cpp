/*
 * Sums input and output tokens with a builtin that returns true on overflow, so the wrapped total
 * is never returned.
 */
#include "ZorvaPersistence/Records/UsageAggregate.hpp"

#include <stdexcept>

namespace zorva::persistence {

std::int64_t UsageAggregate::totalTokens() const {
    std::int64_t total = 0;
    if (__builtin_add_overflow(inputTokens, outputTokens, &total)) {
        throw std::overflow_error("Token total beyond the 64-bit range.");
    }
    return total;
}

} // namespace zorva::persistence
