/*
 * Maps each truncation strategy to its display text, kept apart from the stored case name.
 */
#include "ZorvaCore/Budget/TruncationStrategy.hpp"

namespace zorva::core {

std::string_view title(TruncationStrategy strategy) {
    switch (strategy) {
    case TruncationStrategy::dropOldest:
        return "Drop oldest turns";
    case TruncationStrategy::keepFirstAndRecent:
        return "Keep first exchange and recent turns";
    case TruncationStrategy::strict:
        return "Never truncate";
    }
    // Reached only by a value outside the listed cases.
    return {};
}

} // namespace zorva::core
