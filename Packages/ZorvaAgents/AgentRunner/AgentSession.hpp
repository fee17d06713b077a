#pragma once

#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentModel/AgentRunStatus.hpp"
#include "ZorvaAgents/AgentModel/BudgetKind.hpp"
#include "ZorvaAgents/AgentModel/CostLedger.hpp"
#include "ZorvaAgents/AgentRunner/AgentRunner.hpp"
#include "ZorvaAgents/AgentRunner/RunControl.hpp"
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalGrants.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaAgents/Delegation/DelegateRole.hpp"
#include "ZorvaAgents/Injection/InjectionFinding.hpp"
#include "ZorvaAgents/Injection/InjectionScanner.hpp"
#include "ZorvaAgents/Injection/UntrustedEnvelope.hpp"
#include "ZorvaAgents/Permissions/PermissionEngine.hpp"
#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolContext.hpp"
#include "ZorvaAgents/ToolRuntime/ToolOutput.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::agents {

// Everything one run, or one sub-agent of a run, knows, and its step loop. The first block of
// fields is set when the session is built; the second changes only on the thread that runs the
// session. What threads share goes through `control`.
struct AgentSession {
    using Sink = std::function<void(const AgentEvent &)>;

    // One tool call's result as the step loop receives it.
    struct Execution {
        std::string output;
        bool isError = false;
        // The scanner's findings on a successful output; empty otherwise.
        std::vector<InjectionFinding> flagged;
    };

    // What one run of a tool produced.
    struct ToolOutcome {
        struct Finished {
            ToolOutput output;
        };
        struct Failed {
            std::string message;
            bool transient = false;
        };
        struct TimedOut {
            double seconds = 0;
        };
        struct Abandoned {};
        std::variant<Finished, Failed, TimedOut, Abandoned> value;
    };

    AgentRunner runner;
    AgentProfile profile;
    std::optional<core::Pricing> pricing;
    std::shared_ptr<RunControl> control;
    // Callable from any thread; called outside every lock.
    Sink sink;
    core::UUID runID;
    std::string goal;
    UntrustedEnvelope envelope;
    std::shared_ptr<const InjectionScanner> scanner;
    std::vector<core::ToolDefinition> tools;
    PermissionEngine engine;
    std::int64_t resumedAfterStep = 0;
    core::Date startedAt;
    // Seconds of run time before this start.
    double elapsedBefore = 0;
    std::int64_t depth = 0;
    std::optional<std::string> label;
    std::string sessionSuffix;
    std::optional<std::string> inFlightAtResume;

    // The whole conversation, never trimmed in place.
    std::vector<core::PromptMessage> messages;
    std::int64_t step = 0;
    std::int64_t toolCalls = 0;
    // Reported counts; under a token limit, a turn reported without counts adds estimates of
    // what was sent and received.
    core::TokenUsage usage;
    CostLedger cost;
    std::optional<AgentPlan> plan;
    ApprovalGrants grants;
    // Signatures of the latest counted calls, oldest first, at most `recentCallsWindow`.
    std::vector<std::string> recentCalls;
    bool sawFlaggedContent = false;
    bool wasComplete = false;
    // Keys of the budget warnings already given.
    std::set<std::string> warned;
    // Text of the latest model turn that had any.
    std::string lastText;
    std::optional<std::pair<AgentRunStatus, std::string>> result;
    // The stop of the thread running the session; never requested outside run().
    std::stop_token stop;

    static constexpr std::size_t recentCallsWindow = 32;

    // A fresh top-level session: the history followed by the goal, grants seeded from the
    // profile's pre-approved hosts.
    [[nodiscard]] static AgentSession fresh(AgentRunner runner, AgentProfile profile,
                                            std::string goal,
                                            std::vector<core::PromptMessage> history,
                                            std::optional<core::Pricing> pricing,
                                            std::shared_ptr<RunControl> control, Sink sink);
    // A top-level session continuing a checkpoint. Its grants come back only when the
    // checkpoint was saved for this profile; otherwise they start empty. Either way they are
    // kept to the allowed tools and the pre-approved hosts are granted again.
    [[nodiscard]] static AgentSession resumed(AgentRunner runner, AgentProfile profile,
                                              const AgentCheckpoint &checkpoint,
                                              std::optional<core::Pricing> pricing,
                                              std::shared_ptr<RunControl> control, Sink sink);

    // The step loop; returns after `runFinished` was emitted. Called once.
    void run(std::stop_token stopToken);

    // Events go out with the activity clock set first, the sink called outside the lock.
    void emit(const AgentEvent &event) const;

    // Tool-call execution. Absent when the call was abandoned.
    [[nodiscard]] std::optional<Execution> execute(const core::ToolCall &call, bool isPlan);
    // Asks the user through the run's one approval slot; absent when abandoned.
    [[nodiscard]] std::optional<ApprovalDecision> ask(const ApprovalRequest &request);
    // One run of a tool under its time-out, abandoned as soon as `stopToken` is requested.
    [[nodiscard]] static ToolOutcome runOnce(const std::shared_ptr<const AgentTool> &tool,
                                             const core::JSONValue &arguments,
                                             const ToolContext &context,
                                             const std::stop_token &stopToken);

    // Run limits. Why the run was stopped, absent while it was not.
    [[nodiscard]] std::optional<AgentRunStatus> interruption() const;
    void finish(AgentRunStatus status, std::string text);
    void warn(BudgetKind kind, double used, double limit, std::string_view unit);
    [[nodiscard]] std::optional<BudgetKind> exceededBudget();
    // Records the call and gives the reason of a detected cycle.
    [[nodiscard]] std::optional<std::string> cycle(const core::ToolCall &call);
    // Name, U+001F and the arguments with every string folded (case, spacing).
    [[nodiscard]] static std::string signature(const core::ToolCall &call);

    // Checkpoints. Emits `checkpointSaved`; nothing in a sub-agent session.
    void saveCheckpoint(bool complete, std::optional<std::string> inFlight);
    // Answers the calls a closing left without a result, as errors, without running them.
    void closeInterruptedCalls();

    // Delegation: the sub-agents of one "delegate" call, their merged reports.
    [[nodiscard]] std::optional<Execution> delegate(const core::ToolCall &call);

    // The part of the conversation sent under an input budget, dropped by whole groups (a call
    // travels with its results), oldest first, never the latest user group or the last one.
    [[nodiscard]] static std::vector<core::PromptMessage>
    fit(const std::vector<core::PromptMessage> &messages, std::int64_t inputBudget);
    // The text of an error result for the model; secrets masked except in a ToolError.
    [[nodiscard]] static std::string describe(const std::exception_ptr &error);
    [[nodiscard]] static std::string describe(const std::exception &error);
    // Estimated tokens of the system prompt and the tool definitions of a request.
    [[nodiscard]] static std::int64_t
    fixedTokenEstimate(std::string_view systemPrompt,
                       const std::vector<core::ToolDefinition> &tools);

    // The web addresses among a call's arguments: strings that are whole addresses (a scheme and
    // "://" at the start, at most 4,000 characters once trimmed), objects by sorted key, arrays
    // in order. The tools' default outbound probes.
    [[nodiscard]] static std::vector<core::URL> urls(const core::JSONValue &value);

private:
    // A session with everything but the conversation and the resumption fields set.
    AgentSession(AgentRunner runner, AgentProfile profile, std::optional<core::Pricing> pricing,
                 std::shared_ptr<RunControl> control, Sink sink, core::UUID runID, std::string goal,
                 std::int64_t depth,
                 std::shared_ptr<const InjectionScanner> sharedScanner = nullptr);

    // Appends the enveloped result and emits `toolFinished`: the one way a tool message enters
    // the conversation.
    void answer(const core::ToolCall &call, const std::string &output, bool isError,
                std::vector<InjectionFinding> flagged);
    // False when the run ended while the call was handled.
    [[nodiscard]] bool handOver(const core::ToolCall &call, bool cutOff);
    // The grants the profile allows, with its pre-approved hosts granted.
    [[nodiscard]] ApprovalGrants seededGrants(const ApprovalGrants &base) const;
    [[nodiscard]] AgentSession subSession(const AgentProfile &subProfile, std::string id,
                                          std::string task, DelegateRole role) const;
};

} // namespace zorva::agents
