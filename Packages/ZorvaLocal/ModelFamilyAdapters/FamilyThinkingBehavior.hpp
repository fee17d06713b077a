/*
 * Classifies how a model family reasons and turns that class into the flags a model card carries.
 * The small predicates and support() are constexpr and depend on their arguments alone, and the
 * trait at the end gives each value its text name.
 */
#pragma once

#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::local {

// How a model family thinks.
enum class FamilyThinkingBehavior { none, toggleable, alwaysOn };

// Also true for alwaysOn, which reasons but offers no switch; isToggleable tells the two apart.
[[nodiscard]] constexpr bool supported(FamilyThinkingBehavior behavior) noexcept {
    return behavior != FamilyThinkingBehavior::none;
}
[[nodiscard]] constexpr bool isToggleable(FamilyThinkingBehavior behavior) noexcept {
    return behavior == FamilyThinkingBehavior::toggleable;
}

// Supported unless none, toggleable only for toggleable, on by default for alwaysOn and, when
// `defaultOn`, for toggleable.
[[nodiscard]] constexpr ThinkingSupport support(FamilyThinkingBehavior behavior,
                                                bool defaultOn) noexcept {
    // With defaultOn false, toggleable gives true, true, false; alwaysOn gives true, false, true
    // whatever defaultOn is.
    return {behavior != FamilyThinkingBehavior::none,
            behavior == FamilyThinkingBehavior::toggleable,
            behavior == FamilyThinkingBehavior::alwaysOn ||
                (behavior == FamilyThinkingBehavior::toggleable && defaultOn)};
}

} // namespace zorva::local

// A new enumerator needs its own row here and a larger array size.
template <>
struct zorva::core::EnumTraits<zorva::local::FamilyThinkingBehavior> {
    static constexpr std::array<std::pair<zorva::local::FamilyThinkingBehavior, std::string_view>,
                                3>
        cases{{
            {zorva::local::FamilyThinkingBehavior::none, "none"},
            {zorva::local::FamilyThinkingBehavior::toggleable, "toggleable"},
            {zorva::local::FamilyThinkingBehavior::alwaysOn, "alwaysOn"},
        }};
};
