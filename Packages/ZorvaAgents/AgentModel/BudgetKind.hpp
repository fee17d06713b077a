#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::agents {

// One of the five limits a run can reach; warnings and a run stopped at a limit carry it.
enum class BudgetKind { steps, toolCalls, tokens, cost, wallClock };

// The words that follow "Stopped at the " ("time limit").
[[nodiscard]] std::string_view label(BudgetKind kind);

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::BudgetKind> {
    static constexpr std::array<std::pair<zorva::agents::BudgetKind, std::string_view>, 5> cases{{
        {zorva::agents::BudgetKind::steps, "steps"},
        {zorva::agents::BudgetKind::toolCalls, "toolCalls"},
        {zorva::agents::BudgetKind::tokens, "tokens"},
        {zorva::agents::BudgetKind::cost, "cost"},
        {zorva::agents::BudgetKind::wallClock, "wallClock"},
    }};
};
