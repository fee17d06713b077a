#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::agents {

// The kind of action a tool performs, matched position by position with ToolRisk.
enum class PermissionLevel {
    readOnly,
    sensitiveData,
    localModification,
    externalNetwork,
    externalSideEffects
};

// How a level is approved.
enum class ApprovalRule { allow, askOncePerRun, askEveryTime, alwaysAsk, never };

// The editor's name of the level; the device levels name DeviceName::noun.
[[nodiscard]] std::string title(PermissionLevel level);
[[nodiscard]] std::string_view title(ApprovalRule rule);

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::PermissionLevel> {
    using L = zorva::agents::PermissionLevel;
    static constexpr std::array<std::pair<L, std::string_view>, 5> cases{{
        {L::readOnly, "readOnly"},
        {L::sensitiveData, "sensitiveData"},
        {L::localModification, "localModification"},
        {L::externalNetwork, "externalNetwork"},
        {L::externalSideEffects, "externalSideEffects"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::agents::ApprovalRule> {
    using R = zorva::agents::ApprovalRule;
    static constexpr std::array<std::pair<R, std::string_view>, 5> cases{{
        {R::allow, "allow"},
        {R::askOncePerRun, "askOncePerRun"},
        {R::askEveryTime, "askEveryTime"},
        {R::alwaysAsk, "alwaysAsk"},
        {R::never, "never"},
    }};
};
