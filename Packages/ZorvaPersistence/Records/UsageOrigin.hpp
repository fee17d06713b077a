#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::persistence {

// Which part of the system made an accounted request. Stored by its case name, read strictly.
enum class UsageOrigin {
    conversation,
    arena,
    agent,
    promptStudio,
    benchmark,
    other,
};

} // namespace zorva::persistence

template <>
struct zorva::core::EnumTraits<zorva::persistence::UsageOrigin> {
    using T = zorva::persistence::UsageOrigin;
    static constexpr std::array<std::pair<T, std::string_view>, 6> cases{{
        {T::conversation, "conversation"},
        {T::arena, "arena"},
        {T::agent, "agent"},
        {T::promptStudio, "promptStudio"},
        {T::benchmark, "benchmark"},
        {T::other, "other"},
    }};
};
