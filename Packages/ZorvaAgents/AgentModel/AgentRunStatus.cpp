/*
 * Turns the ending of a run into a display line, and into its coded JSON form and back. Encoding
 * picks the case name by the variant's index, while decoding compares names one by one, so the
 * name table, the order of the variant's alternatives and the branches of the decoder have to
 * change together.
 */
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"

#include <array>

namespace zorva::agents {
namespace {

// In the order of the alternatives.
constexpr std::array<std::string_view, 5> caseNames{"completed", "stopped", "budgetExceeded",
                                                    "failed", "cycleDetected"};

} // namespace

std::string AgentRunStatus::label() const {
    if (const auto *exceeded = as<BudgetExceeded>()) {
        return "Stopped at the " + std::string(agents::label(exceeded->kind));
    }
    if (const auto *failure = as<Failed>()) {
        return "Failed: " + failure->message;
    }
    if (const auto *cycle = as<CycleDetected>()) {
        return "Stopped: " + cycle->reason;
    }
    return as<Completed>() ? "Completed" : "Stopped";
}

core::JSONValue AgentRunStatus::toJSON(const core::CodingOptions &options) const {
    return std::visit(
        [&](const auto &payload) {
            // A BudgetExceeded value has index 2 and is written under "budgetExceeded"; reordering
            // the alternatives alone would write it under another case's name.
            return core::singleCaseObject(caseNames[m_value.index()],
                                          core::encodeFields(payload, options));
        },
        m_value);
}

AgentRunStatus AgentRunStatus::fromJSON(const core::JSONValue &json,
                                        const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    const auto [name, payload] = in.singleCase(caseNames);
    if (name == "completed") {
        return completed();
    }
    if (name == "stopped") {
        return stopped();
    }
    if (name == "budgetExceeded") {
        return budgetExceeded(payload.required<BudgetKind>("_0"));
    }
    if (name == "failed") {
        return failed(payload.required<std::string>("_0"));
    }
    // Takes whatever name no branch above matched, so a case added to the table needs its own
    // branch before this line.
    return cycleDetected(payload.required<std::string>("_0"));
}

} // namespace zorva::agents
