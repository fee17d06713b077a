/*
 * Judges a model against an agent's profile and offered tools, in three steps: tool calling,
 * context size and on-device notes. No step returns early, so one check can report several
 * findings. canRun then looks only at their severity.
 */
#include "ZorvaAgents/Delegation/AgentCompatibility.hpp"

#include "ZorvaAgents/AgentRunner/AgentRunner.hpp"
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <algorithm>

namespace zorva::agents {

AgentCompatibility AgentCompatibility::check(const AgentProfile &profile,
                                             const AgentModelFacts &facts,
                                             const std::vector<core::ToolDefinition> &offered) {
    using core::numbers::decimal;
    AgentCompatibility result;
    for (const auto &tool : offered) {
        result.usableTools.push_back(tool.name);
    }
    if (!offered.empty()) {
        // Tests whether the answer is known, not what it is. An unknown answer keeps the tools and
        // adds a note; only a known "no" clears the list.
        if (!facts.supportsTools) {
            result.issues.push_back({Severity::note,
                                     "It is not known whether this model can call tools. If it "
                                     "cannot, the agent will answer without them."});
        } else if (!*facts.supportsTools) {
            result.issues.push_back(
                {Severity::limitation,
                 facts.isOnDevice
                     ? "This on-device model has no tool-calling format, so the agent will answer "
                       "from what it knows, without tools. Pick a model marked \u201cTools\u201d "
                       "to use them."
                     : "This model does not support tools, so the agent will answer without "
                       "them."});
            result.usableTools.clear();
        }
    }
    // An unknown length skips the step; a known length of 0 is still checked.
    if (const auto context = facts.contextLength) {
        const auto fixed =
            AgentSession::fixedTokenEstimate(AgentRunner::systemPrompt(profile, offered), offered);
        // A profile without an output cap is counted as needing 1024 tokens for the answer.
        const auto reserve = profile.budgets.maxOutputTokensPerTurn.value_or(1024);
        // With 3000 fixed tokens and a reserve of 1024 the sum is 4280: a context of 4096 blocks
        // the run, while 5000 passes here but is below 6000 and gets the limitation. That second
        // case can arise only when the fixed part exceeds the reserve plus 256.
        if (*context < fixed + reserve + 256) {
            result.issues.push_back(
                {Severity::blocking,
                 "The instructions and tool descriptions need about " + decimal(fixed) +
                     " tokens and the answer " + decimal(reserve) +
                     ", but this model's context holds " + decimal(*context) +
                     ". Remove tools, shorten the instructions or pick a model with a longer "
                     "context."});
        } else if (*context < 2 * fixed) {
            result.issues.push_back(
                {Severity::limitation, "The tool descriptions take about " + decimal(fixed) +
                                           " of this model's " + decimal(*context) +
                                           " tokens of context, which leaves little room for the "
                                           "work. Fewer tools will help."});
        }
    }
    if (facts.isOnDevice) {
        // Depends on the profile alone, whether or not a delegation tool is among those offered.
        if (profile.delegation.enabled) {
            result.issues.push_back({Severity::note,
                                     "Sub-agents on an on-device model run one after the other: "
                                     "the device runs one generation at a time."});
        }
        // Added for each on-device model, so its issue list is never empty, yet a note does not
        // stop canRun.
        result.issues.push_back(
            {Severity::note, "This agent runs on this " + std::string(core::DeviceName::noun) +
                                 ". Nothing is sent to a cloud model; web tools still reach "
                                 "the websites you approve."});
    }
    return result;
}

bool AgentCompatibility::canRun() const {
    // An empty list counts as runnable; limitations and notes do not stop a run.
    return std::ranges::none_of(
        issues, [](const Issue &issue) { return issue.severity == Severity::blocking; });
}

} // namespace zorva::agents
