/*
 * Runs the sub-agents of one "delegate" call and merges what they return into a single tool
 * result. `delegate` splits the parent's remaining budget evenly, builds one narrowed session per
 * assignment and runs them on a few worker threads. The sub-agents share the parent's control,
 * scanner and run ID, and their events pass through the parent's sink under their assignment's ID.
 * Their totals, grants and reports are read only after all workers have been joined.
 */
#include "ZorvaAgents/AgentModel/UsageTotals.hpp"
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaAgents/ToolRuntime/OutputLimiter.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zorva::agents {

namespace {

AgentProfile subProfileOf(const AgentProfile &parent, const DelegateTool::Assignment &assignment,
                          std::int64_t steps, std::int64_t toolCalls,
                          std::optional<std::int64_t> tokens, std::optional<double> costUSD) {
    auto sub = parent;
    sub.name = std::string(title(assignment.role));
    sub.instructions = std::string(instructions(assignment.role));
    if (assignment.tools) {
        // An assignment can only narrow the parent's tools: a name the parent lacks is ignored, an
        // empty list removes everything, and no list keeps them all.
        std::erase_if(sub.allowedTools, [&assignment](const std::string &tool) {
            return std::ranges::find(*assignment.tools, tool) == assignment.tools->end();
        });
    }
    sub.planningEnabled = false;
    const auto &b = parent.budgets;
    sub.budgets = AgentBudgets(steps, toolCalls, b.maxOutputTokensPerTurn, tokens, costUSD,
                               std::nullopt, b.maxToolOutputCharacters, b.repeatLimit,
                               b.alternationLimit, b.warningFraction, b.stallTimeout);
    return sub;
}

std::int64_t countedTokens(const core::TokenUsage &usage) {
    const auto part = [](const std::optional<std::int64_t> &count) {
        // A missing or negative count is taken as 0, so it cannot enlarge the remaining budget.
        return count && *count > 0 ? *count : 0;
    };
    return core::numbers::saturatingAdd(part(usage.inputTokens), part(usage.outputTokens));
}

} // namespace

AgentSession AgentSession::subSession(const AgentProfile &subProfile, std::string id,
                                      std::string task, DelegateRole role) const {
    // The sink is copied into the lambda, which therefore does not depend on the parent session
    // object.
    auto parentSink = sink;
    AgentSession sub(
        runner, subProfile, pricing, control,
        [parentSink, id](const AgentEvent &event) {
            if (parentSink) {
                parentSink(AgentEvent::delegateEvent(id, event));
            }
        },
        runID, std::move(task), depth + 1, scanner);
    sub.label = std::string(title(role));
    sub.sessionSuffix = "/" + id;
    sub.messages.push_back(core::PromptMessage::user(sub.goal));
    // Starts from what the parent has been granted, cut down to the sub-agent's own tools.
    sub.grants = sub.seededGrants(grants);
    sub.sawFlaggedContent = sawFlaggedContent;
    return sub;
}

std::optional<AgentSession::Execution> AgentSession::delegate(const core::ToolCall &call) {
    std::vector<DelegateTool::Assignment> assignments;
    try {
        assignments = DelegateTool::assignments(call.arguments, call.id);
    } catch (...) {
        // Arguments that cannot be read become an error result for the model, and the run goes on.
        return Execution{describe(std::current_exception()), true, {}};
    }
    const auto &budgets = profile.budgets;
    // At least 1, because the shares below divide by it.
    const auto n = static_cast<std::int64_t>(std::max<std::size_t>(assignments.size(), 1));
    const auto remainingSteps = budgets.maxSteps - step;
    if (remainingSteps < 1) {
        return Execution{
            "There is no step budget left for sub-agents. Finish with what you have.", true, {}};
    }
    // With 20 steps, 5 used and 3 assignments, each gets 5, or fewer if the per-delegate limit is
    // lower. When fewer steps remain than assignments, each still gets 1.
    const auto stepShare = std::min(std::max<std::int64_t>(remainingSteps / n, 1),
                                    profile.delegation.maxStepsPerDelegate);
    // `handOver` has already counted the "delegate" call itself. The division rounds down: 7 calls
    // left for 3 sub-agents give 2 each, and 2 left give 0.
    const auto toolShare = (budgets.maxToolCalls - toolCalls) / n;
    std::optional<std::int64_t> tokenShare;
    if (budgets.maxTotalTokens) {
        tokenShare = std::max<std::int64_t>(*budgets.maxTotalTokens - countedTokens(usage), 0) / n;
    }
    std::optional<double> costShare;
    if (budgets.maxTotalCostUSD) {
        costShare =
            std::max(*budgets.maxTotalCostUSD - cost.knownUSD(), 0.0) / static_cast<double>(n);
    }
    // Compares the share, not the total: 700 tokens left for 3 sub-agents give 233 each, so none
    // is started.
    if (tokenShare && *tokenShare < 256) {
        return Execution{
            "There is no token budget left for sub-agents. Finish with what you have.", true, {}};
    }

    // Saved before any sub-agent starts, with this call in flight, so that a resumed run tells the
    // model the work may already have taken effect.
    saveCheckpoint(false, call.id);
    std::vector<AgentSession> subs;
    subs.reserve(assignments.size());
    for (const auto &assignment : assignments) {
        subs.push_back(subSession(
            subProfileOf(profile, assignment, stepShare, toolShare, tokenShare, costShare),
            assignment.id, assignment.task, assignment.role));
        // Only the event's text is shortened and masked; the sub-agent gets the whole task.
        emit(AgentEvent::delegateStarted(
            assignment.id, assignment.role,
            AuditRedactor::redact(core::text::prefix(assignment.task, 600))));
    }

    // At most maxParallel sub-agents at a time, started in list order as others finish.
    std::atomic<std::size_t> next = 0;
    const auto workers = std::min<std::size_t>(
        subs.size(),
        static_cast<std::size_t>(std::max<std::int64_t>(profile.delegation.maxParallel, 1)));
    {
        // The closing brace of this block joins the threads, so the merging below reads sessions
        // that no thread is using any more.
        std::vector<std::jthread> running;
        running.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            running.emplace_back([&subs, &next, runStop = stop] {
                // `fetch_add` gives each index to exactly one worker, so no two threads run the
                // same session and `subs` needs no lock. The vector is complete by now and does
                // not move its elements.
                for (auto i = next.fetch_add(1); i < subs.size(); i = next.fetch_add(1)) {
                    // An exception that left the thread's function would terminate the program.
                    try {
                        subs[i].run(runStop);
                    } catch (...) {
                        // A sub-agent without a result reports that it did not finish.
                    }
                }
            });
        }
    }
    // The absent result makes `handOver` end the run instead of answering the call.
    if (stop.stop_requested()) {
        return std::nullopt;
    }

    std::vector<std::string> blocks;
    bool allFailed = true;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        auto &sub = subs[i];
        const auto &assignment = assignments[i];
        // Usage, cost and tool calls are charged to the parent's budgets; the sub-agents' steps
        // are not added to its `step`.
        usage = adding(usage, sub.usage);
        cost.absorb(sub.cost);
        toolCalls += sub.toolCalls;
        // Consent given during the sub-run returns to the parent, kept to the tools the parent
        // allows.
        grants.merge(sub.grants.restricted(profile.allowedTools));
        sawFlaggedContent = sawFlaggedContent || sub.sawFlaggedContent;

        auto status = sub.result ? sub.result->first
                                 : AgentRunStatus::failed("The sub-agent did not finish.");
        const auto report =
            sub.result ? std::string(core::text::trimmed(sub.result->second)) : std::string();
        // One completed sub-agent is enough for the whole call to count as a success.
        if (status.as<AgentRunStatus::Completed>()) {
            allFailed = false;
        }
        emit(AgentEvent::delegateFinished(assignment.id, assignment.role, status,
                                          AuditRedactor::redact(core::text::prefix(report, 4000))));
        blocks.push_back("## " + std::string(title(assignment.role)) + " sub-agent \u2014 " +
                         status.label() + " (" + core::numbers::decimal(sub.step) + " step" +
                         (sub.step == 1 ? "" : "s") + ")\n" +
                         (report.empty() ? std::string("(no report)") : report));
    }
    emit(AgentEvent::usage(usage, cost.total()));

    std::string joined;
    for (const auto &block : blocks) {
        joined += (joined.empty() ? "" : "\n\n") + block;
    }
    auto capped = OutputLimiter::cap(joined, budgets.maxToolOutputCharacters).text;
    // Scanned after the cap, so the findings belong to the text that is actually returned.
    auto flagged = scanner->scan(capped);
    return Execution{std::move(capped), allFailed, std::move(flagged)};
}

} // namespace zorva::agents
