#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zorva::ui {

// The task filter of a Hub search, in menu order.
enum class HubTaskFilter { any, text, vision };

// "Any task", "Text generation", "Image + text".
[[nodiscard]] std::string_view label(HubTaskFilter task) noexcept;
// The Hub's pipeline tag the search asks for; none for `any`.
[[nodiscard]] std::optional<std::string_view> pipelineTask(HubTaskFilter task) noexcept;

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::HubTaskFilter> {
    using T = zorva::ui::HubTaskFilter;
    static constexpr std::array<std::pair<T, std::string_view>, 3> cases{{
        {T::any, "any"},
        {T::text, "text"},
        {T::vision, "vision"},
    }};
};
