#pragma once

#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaAgents/AgentModel/BudgetWarning.hpp"
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Delegation/DelegateRole.hpp"
#include "ZorvaAgents/Injection/InjectionFinding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {

// The card of one tool call of a run.
struct AgentToolActivity {
    enum class State { requested, awaitingApproval, running, finished, interrupted };

    std::string callID;
    std::string name;
    core::JSONValue arguments;
    State state = State::requested;
    // The user's decision, once one arrived.
    std::optional<agents::ApprovalDecision> approval;
    // The tool's output text, once finished.
    std::optional<std::string> output;
    bool isError = false;
    std::vector<agents::InjectionFinding> flagged;

    friend bool operator==(const AgentToolActivity &, const AgentToolActivity &) = default;
};

// The card of one sub-agent of a run.
struct AgentDelegateActivity {
    struct Tool {
        std::string name;
        // Absent while the call has no result, then its error flag.
        std::optional<bool> failed;
        friend bool operator==(const Tool &, const Tool &) = default;
    };

    std::string id;
    agents::DelegateRole role = agents::DelegateRole::research;
    std::string task;
    std::int64_t step = 0;
    std::vector<Tool> tools;
    bool waitingForApproval = false;
    // How the sub-agent ended; absent while it runs.
    std::optional<agents::AgentRunStatus> status;
    std::string report;

    // The role and the task are not compared: a card is the same card whatever they say.
    friend bool operator==(const AgentDelegateActivity &a, const AgentDelegateActivity &b) {
        return a.id == b.id && a.step == b.step && a.waitingForApproval == b.waitingForApproval &&
               a.status == b.status && a.report == b.report && a.tools == b.tools;
    }
};

// One row of a run's timeline.
struct AgentTimelineItem {
    struct Notice {
        std::string text;
        friend bool operator==(const Notice &, const Notice &) = default;
    };
    struct Step {
        std::int64_t number = 0;
        friend bool operator==(const Step &, const Step &) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text &, const Text &) = default;
    };
    struct Problem {
        std::string text;
        friend bool operator==(const Problem &, const Problem &) = default;
    };
    using Content = std::variant<AgentDelegateActivity, Notice, Step, Text, agents::AgentPlan,
                                 AgentToolActivity, agents::BudgetWarning, Problem>;

    // Unique in its session, handed out from 1 and never reused; an update keeps it.
    std::int64_t id = 0;
    Content content;

    friend bool operator==(const AgentTimelineItem &, const AgentTimelineItem &) = default;
};

// How one change of a timeline moved it.
struct AgentItemChange {
    enum class Kind { appended, replaced, removed };
    Kind kind = Kind::appended;
    std::size_t index = 0;
    friend bool operator==(const AgentItemChange &, const AgentItemChange &) = default;
};

} // namespace zorva::ui
