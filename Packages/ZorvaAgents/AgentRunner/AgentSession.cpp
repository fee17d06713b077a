/*
 * Carries one agent run from its first message to its final status. `run` loops over steps: it
 * checks the limits, streams a model turn, books the usage, appends the answer and gives each
 * requested call to `handOver`, whose results go back into the conversation through `answer` for
 * the next turn. The loop ends when an answer asks for no tools, a limit is hit, the run is
 * interrupted or a turn fails. Progress reaches the outside as events through `emit`. Counters,
 * grants and messages live in the session, so a session set up from a checkpoint enters the same
 * loop with its old totals.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"

#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/AgentModel/UsageTotals.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <utility>

namespace zorva::agents {

namespace {

// The scanner of a run: the registry's tools and the two the runner handles itself.
std::shared_ptr<const InjectionScanner> scannerFor(const ToolRegistry &registry) {
    auto names = registry.names();
    names.emplace_back(PlanTool::name);
    names.emplace_back(DelegateTool::name);
    return std::make_shared<const InjectionScanner>(names);
}

// The phrases of the findings' categories, each once, sorted.
std::vector<std::string> warningsOf(const std::vector<InjectionFinding> &findings) {
    std::vector<std::string> phrases;
    for (const auto &finding : findings) {
        phrases.emplace_back(label(finding.category));
    }
    // `std::unique` only drops equal neighbours, so the sort has to come first: findings of
    // categories B, A, B leave two phrases.
    std::ranges::sort(phrases);
    phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
    return phrases;
}

constexpr std::string_view cutOffText =
    "This call was not run: the answer was cut off before it was complete, so its arguments may "
    "be incomplete. Send it again, more briefly.";

} // namespace

// The parameters hide the members of the same name and are moved from here, so `this->runner` and
// `this->profile` read the members instead. That works because those two are declared, and
// therefore initialised, before `scanner`, `tools` and `engine`. A scanner passed in is shared;
// otherwise one is built from the runner's registry.
AgentSession::AgentSession(AgentRunner runner, AgentProfile profile,
                           std::optional<core::Pricing> pricing,
                           std::shared_ptr<RunControl> control, Sink sink, core::UUID runID,
                           std::string goal, std::int64_t depth,
                           std::shared_ptr<const InjectionScanner> sharedScanner)
    : runner(std::move(runner))
    , profile(std::move(profile))
    , pricing(std::move(pricing))
    , control(std::move(control))
    , sink(std::move(sink))
    , runID(runID)
    , goal(std::move(goal))
    , envelope(runID)
    , scanner(sharedScanner ? std::move(sharedScanner) : scannerFor(this->runner.registry))
    , tools(this->runner.offeredTools(this->profile, depth))
    , engine{this->profile.autonomy}
    , startedAt(core::now())
    , depth(depth) {}

AgentSession AgentSession::fresh(AgentRunner runner, AgentProfile profile, std::string goal,
                                 std::vector<core::PromptMessage> history,
                                 std::optional<core::Pricing> pricing,
                                 std::shared_ptr<RunControl> control, Sink sink) {
    AgentSession session(std::move(runner), std::move(profile), std::move(pricing),
                         std::move(control), std::move(sink), core::UUID::random(), std::move(goal),
                         0);
    session.messages = std::move(history);
    // The goal goes after the history, as the newest user message. It is read from the session
    // because the parameter has already been moved away.
    session.messages.push_back(core::PromptMessage::user(session.goal));
    session.grants = session.seededGrants({});
    return session;
}

ApprovalGrants AgentSession::seededGrants(const ApprovalGrants &base) const {
    auto seeded = base.restricted(profile.allowedTools);
    // Host grants apply to "web_fetch" alone, so they are left out when the profile does not allow
    // that tool.
    if (std::ranges::find(profile.allowedTools, "web_fetch") == profile.allowedTools.end()) {
        return seeded;
    }
    for (const auto &entry : profile.preApprovedWebHosts) {
        // Entries that differ only in case or outer blanks yield the same grant, and a blank entry
        // yields none.
        const auto host =
            core::text::lowercased(core::text::trimmed(entry, core::text::TrimSet::blanks));
        if (!host.empty()) {
            seeded.grant("web_fetch", host);
        }
    }
    return seeded;
}

void AgentSession::emit(const AgentEvent &event) const {
    control->noteActivity();
    // An empty sink drops the event, but the activity has been noted by then.
    if (sink) {
        sink(event);
    }
}

void AgentSession::answer(const core::ToolCall &call, const std::string &output, bool isError,
                          std::vector<InjectionFinding> flagged) {
    // Taken before `flagged` is moved into the event below.
    const auto warnings = warningsOf(flagged);
    // Whatever a tool returned, its error texts too, reaches the model with its secrets masked,
    // the same text the events show.
    auto masked = AuditRedactor::redact(output);
    // The conversation gets the text wrapped in the envelope, the event gets it bare. The event
    // comes second because it takes `masked` by move.
    messages.push_back(core::PromptMessage::tool(
        envelope.wrap(masked, call.name, isError, warnings), call.id, call.name,
        isError ? core::PromptMessage::ToolOutcome::error
                : core::PromptMessage::ToolOutcome::success));
    emit(AgentEvent::toolFinished(call.id, call.name, std::move(masked), isError,
                                  std::move(flagged)));
}

std::int64_t AgentSession::fixedTokenEstimate(std::string_view systemPrompt,
                                              const std::vector<core::ToolDefinition> &tools) {
    auto estimate = core::TokenEstimator::estimate(systemPrompt);
    for (const auto &tool : tools) {
        // Each tool costs a flat 12 on top of its texts: a summary estimated at 20 and a schema at
        // 50 add 82.
        estimate += 12 + core::TokenEstimator::estimate(tool.summary) +
                    core::TokenEstimator::estimate(tool.parameters.serialized(false));
    }
    return estimate;
}

void AgentSession::run(std::stop_token stopToken) {
    // Stored before anything else because `delegate` later hands the same token to its worker
    // threads.
    stop = std::move(stopToken);
    {
        std::vector<std::string> names;
        for (const auto &tool : tools) {
            names.push_back(tool.name);
        }
        emit(AgentEvent::runStarted(AgentRunInfo{runID, profile.id, profile.name, goal,
                                                 profile.model, std::move(names), resumedAfterStep,
                                                 startedAt}));
    }
    if (plan) {
        emit(AgentEvent::planUpdated(*plan));
    }
    // A checkpoint saved as complete ends here with its old answer, without another model turn.
    // The last message must really be an answer without calls; otherwise the loop carries on.
    if (wasComplete && !messages.empty() &&
        messages.back().role == core::PromptMessage::Role::assistant &&
        messages.back().toolCalls.empty()) {
        finish(AgentRunStatus::completed(), messages.back().text);
        return;
    }
    // Has to precede the first request, so that calls left open by an earlier start go out
    // together with a result.
    closeInterruptedCalls();

    const auto system = AgentRunner::systemPrompt(profile, tools);
    auto parameters = profile.parameters;
    // The budget can only lower the profile's own limit: 4096 under a cap of 1000 becomes 1000.
    // With no limit of its own, the profile gets the cap.
    if (const auto cap = profile.budgets.maxOutputTokensPerTurn) {
        parameters.maxOutputTokens =
            parameters.maxOutputTokens ? std::min(*parameters.maxOutputTokens, *cap) : *cap;
    }
    // When no limit is set, 1024 is only held back in the calculation below; the request itself
    // still carries no limit.
    const std::int64_t reservation = parameters.maxOutputTokens.value_or(1024);
    std::optional<std::int64_t> inputBudget;
    if (profile.contextWindow) {
        // What is left for messages once the answer and the fixed parts are taken off: 8192 - 1024
        // - 1500 leaves 5668. A window of 2000 would give -524 and is raised to 256. Without a
        // known window the whole conversation is sent.
        inputBudget = std::max<std::int64_t>(
            *profile.contextWindow - reservation - fixedTokenEstimate(system, tools), 256);
    }
    // Sub-agents share the run's ID, so the suffix is what keeps their keys apart.
    const auto sessionKey = "agent-" + runID.uuidString() + sessionSuffix;

    while (true) {
        // Checked ahead of the budgets, so an interrupted run reports the interruption even if a
        // limit is reached too.
        if (auto status = interruption()) {
            return finish(std::move(*status), lastText);
        }
        // `step` still holds the number of steps begun so far: with a limit of 3, steps 1 to 3 run
        // and the fourth is refused. A resumed run continues its old count.
        if (step >= profile.budgets.maxSteps) {
            return finish(AgentRunStatus::budgetExceeded(BudgetKind::steps), lastText);
        }
        if (auto kind = exceededBudget()) {
            return finish(AgentRunStatus::budgetExceeded(*kind), lastText);
        }
        ++step;
        emit(AgentEvent::stepStarted(step));
        warn(BudgetKind::steps, static_cast<double>(step),
             static_cast<double>(profile.budgets.maxSteps), "steps");

        core::GenerationRequest request{
            .model = profile.model,
            .system = system,
            .messages = inputBudget ? fit(messages, *inputBudget) : messages,
            .parameters = parameters,
            .tools = tools,
            .routing = std::nullopt,
            .sessionKey = sessionKey,
        };
        // A token limit holds on estimates of what was sent when the provider reports no counts.
        const auto &tokenLimit = profile.budgets.maxTotalTokens;
        std::int64_t sentEstimate = 0;
        if (tokenLimit) {
            // Measured on the request's messages, which may be a trimmed selection, and before the
            // request is moved into the stream.
            sentEstimate = fixedTokenEstimate(system, tools);
            for (const auto &message : request.messages) {
                sentEstimate += core::TokenEstimator::estimate(message);
            }
        }
        core::GenerationOutcome outcome;
        control->beginTurn();
        {
            auto stream = runner.orchestrator.stream(std::move(request));
            try {
                // Events are folded into `outcome` as they arrive, so a stream that breaks midway
                // leaves its partial text and any usage it reported.
                while (auto event = stream.next(stop)) {
                    control->noteActivity();
                    outcome.apply(*event, core::now());
                    if (const auto *delta = event->as<core::StreamEvent::TextDelta>()) {
                        emit(AgentEvent::modelTextDelta(delta->text));
                    }
                }
            } catch (const core::CancellationError &) {
                // The run was stopped while it waited for the model.
            } catch (...) {
                // Kept as a value instead of leaving the loop, so that the usage of the failed
                // turn is booked before the run ends.
                outcome.error = core::ZorvaError::wrap(std::current_exception());
            }
        }
        // Also reached after a cancelled or broken stream, since the handlers above do not
        // rethrow.
        control->endTurn();
        // A stopped or failed turn counts what its provider read and wrote.
        runner.orchestrator.takeCountedUsage(profile.model, outcome);
        // Done for failed turns too: a run that ends early hands back the latest text it has.
        if (!outcome.text.empty()) {
            lastText = outcome.text;
        }
        // A turn overtaken by a stop request does not count as succeeded, even if its stream ended
        // normally.
        const bool succeeded = !outcome.error && outcome.stopReason != core::StopReason::unknown &&
                               !stop.stop_requested();
        if (succeeded || outcome.usage) {
            if (outcome.usage) {
                usage = adding(usage, *outcome.usage);
            }
            // Without a reported total the token limit would have nothing to count, so the
            // estimates step in: 900 sent and 100 answered add 1000.
            if (tokenLimit && !(outcome.usage && outcome.usage->totalTokens())) {
                usage = adding(usage, core::TokenUsage(sentEstimate,
                                                       core::TokenEstimator::estimate(
                                                           core::PromptMessage::assistant(
                                                               outcome.text, outcome.toolCalls))));
                // `emplace` reports an insertion only the first time, which limits this warning to
                // one per session.
                if (warned.emplace("tokens-estimated").second) {
                    emit(AgentEvent::budgetWarning(BudgetWarning{
                        BudgetKind::tokens, "This model reports no token counts, so the token "
                                            "limit counts estimated tokens."}));
                }
            }
            // Priced from the reported usage, not from the estimates added above.
            cost.add(core::UsageAccounting::cost(outcome.usage, pricing, profile.model.provider));
            emit(AgentEvent::usage(usage, cost.total()));
        }
        // Comes before the error check because an interruption can itself make the stream fail;
        // the run should then report the interruption.
        if (auto status = interruption()) {
            return finish(std::move(*status), lastText);
        }
        if (outcome.error) {
            return finish(
                outcome.error->errorCase() == core::ZorvaError::Case::cancelled
                    ? AgentRunStatus::stopped()
                    : AgentRunStatus::failed(AuditRedactor::redact(outcome.error->message())),
                lastText);
        }
        if (!succeeded) {
            return finish(AgentRunStatus::failed("The model's answer ended unexpectedly."),
                          lastText);
        }
        // Appended only after a successful turn, so a failed one leaves no half answer in the
        // conversation.
        messages.push_back(core::PromptMessage::assistant(outcome.text, outcome.toolCalls));
        // No calls means this is the final answer. One ended by the content filter is a failure,
        // while one that hit the token limit still completes the run with the text it has.
        if (outcome.toolCalls.empty()) {
            if (outcome.stopReason == core::StopReason::contentFilter) {
                return finish(AgentRunStatus::failed(core::ZorvaError::contentFiltered().message()),
                              lastText);
            }
            // Marked complete, so that resuming it takes the early exit at the top of `run`.
            saveCheckpoint(true, std::nullopt);
            return finish(AgentRunStatus::completed(), outcome.text);
        }
        // The turn just booked may have used up a budget; its calls are then not run.
        if (auto kind = exceededBudget()) {
            return finish(AgentRunStatus::budgetExceeded(*kind), lastText);
        }
        const bool cutOff = outcome.stopReason == core::StopReason::maxTokens ||
                            outcome.stopReason == core::StopReason::contentFilter;
        for (const auto &call : outcome.toolCalls) {
            // `handOver` has already called `finish` when it returns false.
            if (!handOver(call, cutOff)) {
                return;
            }
        }
        // Saved once each call of the turn has its result, hence no call in flight.
        saveCheckpoint(false, std::nullopt);
    }
}

bool AgentSession::handOver(const core::ToolCall &call, bool cutOff) {
    if (auto status = interruption()) {
        finish(std::move(*status), lastText);
        return false;
    }
    auto requested = call;
    // This masked copy without provider state is only for the event; `execute` and `answer` get
    // the original call.
    requested.arguments = AuditRedactor::redact(call.arguments, 2000);
    requested.providerState = std::nullopt;
    // Answered before the counting below, so a cut-off call uses no tool budget and is not
    // recorded for cycle detection.
    if (cutOff) {
        emit(AgentEvent::toolRequested(std::move(requested)));
        answer(call, std::string(cutOffText), true, {});
        return true;
    }
    // Plan updates are exempt from the call limit and from cycle detection, but only while
    // planning is enabled; otherwise a call of that name counts like the rest.
    const bool isPlan = profile.planningEnabled && call.name == PlanTool::name;
    if (!isPlan) {
        if (toolCalls >= profile.budgets.maxToolCalls) {
            finish(AgentRunStatus::budgetExceeded(BudgetKind::toolCalls), lastText);
            return false;
        }
        ++toolCalls;
        warn(BudgetKind::toolCalls, static_cast<double>(toolCalls),
             static_cast<double>(profile.budgets.maxToolCalls), "tool calls");
        // Checked before the request event, so a call that closes a cycle is neither announced nor
        // run.
        if (auto reason = cycle(call)) {
            finish(AgentRunStatus::cycleDetected(std::move(*reason)), lastText);
            return false;
        }
    }
    emit(AgentEvent::toolRequested(std::move(requested)));
    auto execution = execute(call, isPlan);
    // An absent execution means the call was abandoned. The interruption supplies the status, with
    // a plain stop as the fallback.
    if (!execution) {
        finish(interruption().value_or(AgentRunStatus::stopped()), lastText);
        return false;
    }
    // Never reset here: one flagged result marks the rest of the session, its checkpoints and the
    // sub-agents started later.
    if (!execution->flagged.empty()) {
        sawFlaggedContent = true;
    }
    answer(call, execution->output, execution->isError, std::move(execution->flagged));
    return true;
}

} // namespace zorva::agents
