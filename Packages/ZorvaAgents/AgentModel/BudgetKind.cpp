/*
 * Gives each budget kind the phrase that completes a sentence about reaching it.
 */
#include "ZorvaAgents/AgentModel/BudgetKind.hpp"

namespace zorva::agents {

std::string_view label(BudgetKind kind) {
    switch (kind) {
    case BudgetKind::steps:
        return "step limit";
    case BudgetKind::toolCalls:
        return "tool call limit";
    case BudgetKind::tokens:
        return "token limit";
    case BudgetKind::cost:
        return "cost limit";
    case BudgetKind::wallClock:
        return "time limit";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

} // namespace zorva::agents
