#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// The reasoning effort a request asks for.
enum class ReasoningEffort { off, low, medium, high };

template <>
struct EnumTraits<ReasoningEffort> {
    static constexpr std::array<std::pair<ReasoningEffort, std::string_view>, 4> cases{{
        {ReasoningEffort::off, "off"},
        {ReasoningEffort::low, "low"},
        {ReasoningEffort::medium, "medium"},
        {ReasoningEffort::high, "high"},
    }};
};

// The stored text.
[[nodiscard]] constexpr std::string_view id(ReasoningEffort effort) {
    return rawValue(effort);
}

// The name in pickers: the stored text with an upper-case first letter ("Medium").
[[nodiscard]] std::string_view title(ReasoningEffort effort);

} // namespace zorva::core
