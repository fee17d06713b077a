#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// What the context budget does when a conversation exceeds the input budget. Stored, and
// identified, by its case name.
enum class TruncationStrategy {
    dropOldest,
    keepFirstAndRecent,
    strict,
};

template <>
struct EnumTraits<TruncationStrategy> {
    static constexpr std::array<std::pair<TruncationStrategy, std::string_view>, 3> cases{{
        {TruncationStrategy::dropOldest, "dropOldest"},
        {TruncationStrategy::keepFirstAndRecent, "keepFirstAndRecent"},
        {TruncationStrategy::strict, "strict"},
    }};
};

// The identity of a strategy in lists: its stored name.
[[nodiscard]] constexpr std::string_view id(TruncationStrategy strategy) {
    return rawValue(strategy);
}

// Shown to the user.
[[nodiscard]] std::string_view title(TruncationStrategy strategy);

} // namespace zorva::core
