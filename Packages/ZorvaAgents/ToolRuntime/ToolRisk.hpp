#pragma once

#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::agents {

// The risk class every tool declares.
enum class ToolRisk { safe, readsUserData, writesUserData, sendsDataExternally, destructive };

[[nodiscard]] std::string_view label(ToolRisk risk);
// The level at the same position: a tool's permission unless it names another.
[[nodiscard]] PermissionLevel defaultPermission(ToolRisk risk);
// Whether a tool of this risk may be run twice without harm, unless it says otherwise.
[[nodiscard]] constexpr bool defaultIsIdempotent(ToolRisk risk) {
    return risk == ToolRisk::safe || risk == ToolRisk::readsUserData;
}

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::ToolRisk> {
    using R = zorva::agents::ToolRisk;
    static constexpr std::array<std::pair<R, std::string_view>, 5> cases{{
        {R::safe, "safe"},
        {R::readsUserData, "readsUserData"},
        {R::writesUserData, "writesUserData"},
        {R::sendsDataExternally, "sendsDataExternally"},
        {R::destructive, "destructive"},
    }};
};
