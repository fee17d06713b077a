#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::agents {

// What a sub-agent is asked to be; its instructions are the sub-agent's whole system text.
enum class DelegateRole { research, coding, analysis, document, verification, planning, synthesis };

[[nodiscard]] std::string_view title(DelegateRole role);
[[nodiscard]] std::string_view instructions(DelegateRole role);
// The icon name shown on a sub-agent's card.
[[nodiscard]] std::string_view symbol(DelegateRole role);

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::DelegateRole> {
    using R = zorva::agents::DelegateRole;
    static constexpr std::array<std::pair<R, std::string_view>, 7> cases{{
        {R::research, "research"},
        {R::coding, "coding"},
        {R::analysis, "analysis"},
        {R::document, "document"},
        {R::verification, "verification"},
        {R::planning, "planning"},
        {R::synthesis, "synthesis"},
    }};
};
