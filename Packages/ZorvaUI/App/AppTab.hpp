#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::ui {

// The five top-level tabs of the window, in their order.
enum class AppTab { chat, models, arena, agents, lab };

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::AppTab> {
    static constexpr std::array<std::pair<zorva::ui::AppTab, std::string_view>, 5> cases{{
        {zorva::ui::AppTab::chat, "chat"},
        {zorva::ui::AppTab::models, "models"},
        {zorva::ui::AppTab::arena, "arena"},
        {zorva::ui::AppTab::agents, "agents"},
        {zorva::ui::AppTab::lab, "lab"},
    }};
};

namespace zorva::ui {

// The raw value, which is also the identifier; a tab is read back with
// core::fromRawValue<AppTab>, which takes exactly the five raw values.
[[nodiscard]] constexpr std::string_view id(AppTab tab) {
    return core::rawValue(tab);
}
[[nodiscard]] std::string_view title(AppTab tab);
// The name of the tab's icon in the bundled symbol set.
[[nodiscard]] std::string_view symbol(AppTab tab);

} // namespace zorva::ui
