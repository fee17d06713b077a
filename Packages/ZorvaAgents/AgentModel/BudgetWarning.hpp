#pragma once

#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <string>
#include <tuple>

namespace zorva::agents {

// A budget that is nearly used up, with the text shown to the user.
struct BudgetWarning {
    BudgetKind kind = BudgetKind::steps;
    std::string message;

    static constexpr auto fields() {
        return std::tuple{core::field("kind", &BudgetWarning::kind),
                          core::field("message", &BudgetWarning::message)};
    }
    friend bool operator==(const BudgetWarning &a, const BudgetWarning &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::BudgetWarning>
    : zorva::core::FieldHash<zorva::agents::BudgetWarning> {};
