#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"

#include <array>

namespace zorva::agents {
namespace {

// In the order of the alternatives.
constexpr std::array<std::string_view, 5> caseNames{"completed", "stopped", "budgetExceeded",
                                                    "failed", "cycleDetected"};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::string AgentRunStatus::label() const {
    return std::visit(Overloaded{
                          [](const Completed &) { return std::string("Completed"); },
                          [](const Stopped &) { return std::string("Stopped"); },
                          [](const BudgetExceeded &c) {
                              return "Stopped at the " + std::string(agents::label(c.kind));
                          },
                          [](const Failed &c) { return "Failed: " + c.message; },
                          [](const CycleDetected &c) { return "Stopped: " + c.reason; },
                      },
                      m_value);
}

core::JSONValue AgentRunStatus::toJSON(const core::CodingOptions &options) const {
    return std::visit(
        [&](const auto &payload) {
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
    return cycleDetected(payload.required<std::string>("_0"));
}

} // namespace zorva::agents
