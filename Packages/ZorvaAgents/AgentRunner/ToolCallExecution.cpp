/*
 * Carries out one tool call of the model, from lookup to the text it gets back. execute() resolves
 * and checks the call, asks the permission engine, gets a decision through ask() if need be, and
 * then runs the tool through runOnce(). Failures and refusals come back as an Execution marked as
 * an error, while an empty result from these steps means that the call was abandoned and has no
 * answer. Warnings about outgoing addresses and the flag for suspicious content both feed the
 * permission verdict.
 */
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/AgentRunner/Abandonable.hpp"
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"
#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaAgents/ToolRuntime/OutputLimiter.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::agents {

namespace {

using Execution = AgentSession::Execution;
using ToolOutcome = AgentSession::ToolOutcome;

Execution refusal(std::string text) {
    return Execution{std::move(text), true, {}};
}

bool isTransient(const core::ZorvaError &error) {
    using C = core::ZorvaError::Case;
    switch (error.errorCase()) {
    case C::rateLimited:
    case C::overloaded:
    case C::network:
        return true;
    // A server error counts as passing only from 500 up: 503 may be retried, 404 not.
    case C::server:
        return error.status() >= 500;
    default:
        return false;
    }
}

std::string denialText(std::string_view tool, const std::optional<std::string> &reason) {
    std::string text = "The user did not allow this call to " + std::string(tool) + ".";
    if (reason) {
        const auto trimmed = core::text::trimmed(*reason);
        if (!trimmed.empty()) {
            text += " Reason given: " + std::string(core::text::prefix(trimmed, 300));
        }
    }
    return text + " Do not retry it; continue without it or explain what you could not do.";
}

constexpr std::string_view flaggedContextNote =
    "This call comes after the agent read content containing text that looks like instructions. "
    "Check that it serves your goal.";

// Holds the run's approval slot until the scope ends.
class ApprovalSlot {
public:
    // Takes over a slot already acquired: construct it only after acquireApproval returned true,
    // as the destructor releases without asking.
    explicit ApprovalSlot(RunControl &control)
        : m_control(control) {}
    ~ApprovalSlot() { m_control.releaseApproval(); }
    ApprovalSlot(const ApprovalSlot &) = delete;
    ApprovalSlot &operator=(const ApprovalSlot &) = delete;

private:
    RunControl &m_control;
};

} // namespace

std::optional<Execution> AgentSession::execute(const core::ToolCall &call, bool isPlan) {
    if (isPlan) {
        try {
            auto parsed = PlanTool::plan(call.arguments);
            plan = parsed;
            emit(AgentEvent::planUpdated(parsed));
            return Execution{
                "Plan recorded: " +
                    core::numbers::decimal(static_cast<std::int64_t>(parsed.completedCount())) +
                    " of " +
                    core::numbers::decimal(static_cast<std::int64_t>(parsed.steps.size())) +
                    " steps finished.",
                false,
                {}};
        } catch (...) {
            return refusal(describe(std::current_exception()));
        }
    }
    // At the depth limit the call falls through to the registry like any other name: with maxDepth
    // 1, depth 0 delegates and depth 1 does not.
    if (call.name == DelegateTool::name && profile.delegation.enabled &&
        depth < profile.delegation.maxDepth) {
        return delegate(call);
    }

    ToolRegistry::Tool tool;
    try {
        // The order matters: the definition to validate against comes from the resolved tool, and
        // preflight sees arguments only after they matched it.
        tool = runner.registry.resolve(call.name, profile.allowedTools);
        SchemaValidator::validate(call.arguments, tool->definition());
        tool->preflight(call.arguments);
    } catch (...) {
        return refusal(describe(std::current_exception()));
    }
    const auto &arguments = call.arguments;
    const auto name = tool->name();
    const auto scope = tool->approvalScope(arguments);
    const auto level = tool->permission();

    std::vector<std::string> warnings;
    if (level == PermissionLevel::externalNetwork ||
        level == PermissionLevel::externalSideEffects) {
        // Holds the goal and every message not written by the assistant, which the detector gets
        // along with each outgoing address.
        std::vector<std::string> corpus{goal};
        for (const auto &message : messages) {
            if (message.role != core::PromptMessage::Role::assistant) {
                corpus.push_back(message.text);
            }
        }
        for (const auto &url : tool->outboundProbes(arguments)) {
            for (auto &warning : ExfiltrationDetector::warnings(
                     url, corpus, ExfiltrationDetector::defaultThreshold)) {
                warnings.push_back(std::move(warning));
            }
        }
        // unique drops only equal neighbours, so the list is sorted first.
        std::ranges::sort(warnings);
        warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    }

    // Compares enumerator values, so the order in which PermissionLevel declares its levels
    // decides which ones count here.
    const bool flaggedContext =
        sawFlaggedContent &&
        static_cast<int>(level) >= static_cast<int>(PermissionLevel::localModification);
    const auto verdict =
        engine.verdict(name, level, scope, grants, !warnings.empty() || flaggedContext);
    if (const auto *refused = verdict.as<PermissionEngine::Verdict::Refuse>()) {
        return refusal(refused->sentence +
                       " Continue without it or explain what could not be done.");
    }
    if (const auto *question = verdict.as<PermissionEngine::Verdict::Ask>()) {
        // Added after the sort, so the note stands last; the verdict above already took
        // flaggedContext into account.
        if (flaggedContext) {
            warnings.emplace_back(flaggedContextNote);
        }
        const auto summary = tool->approvalSummary(arguments);
        ApprovalRequest request(
            call.id, runID, name, tool->risk(),
            AuditRedactor::redact(summary ? *summary : AuditRedactor::summary(name, arguments)),
            AuditRedactor::redact(arguments, 4000), scope, warnings);
        request.offersRunGrant = question->offerRunGrant;
        request.level = level;
        request.requestedBy = label;
        const auto decision = ask(request);
        // No decision means the run is stopping, which is not a denial: the model gets no text for
        // it.
        if (!decision) {
            return std::nullopt;
        }
        if (const auto *denied = decision->as<ApprovalDecision::Deny>()) {
            return refusal(denialText(name, denied->reason));
        }
        // A denial has returned by now, so it is not recorded here.
        engine.record(*decision, name, level, scope, grants);
    }

    // Saved before the tool starts, so the checkpoint is given the id of a call that may not be
    // repeatable before that call can have any effect.
    if (!tool->isIdempotent()) {
        saveCheckpoint(false, call.id);
    }
    emit(AgentEvent::toolStarted(call.id, name));
    const ToolContext context{runID, call.id, profile.budgets.maxToolOutputCharacters};
    bool mayRetry = true;
    // Runs at most twice: mayRetry turns false with the first retry, and a second failure,
    // transient or not, is refused.
    while (true) {
        const auto outcome = runOnce(tool, arguments, context, stop);
        if (std::holds_alternative<ToolOutcome::Abandoned>(outcome.value)) {
            return std::nullopt;
        }
        // Judged before the stop check, so a timeout is answered even if the run was stopped
        // meanwhile. The seconds are rounded, 29.6 showing as 30.
        if (const auto *late = std::get_if<ToolOutcome::TimedOut>(&outcome.value)) {
            return refusal(name + " did not answer within " +
                           core::numbers::decimal(std::llround(late->seconds)) +
                           " seconds and was stopped. Try again with a smaller request, or "
                           "continue without it.");
        }
        // A result that arrives with the stop is discarded, whether it succeeded or failed.
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (const auto *failed = std::get_if<ToolOutcome::Failed>(&outcome.value)) {
            // Repeating is left to idempotent tools, as a failed attempt may already have had part
            // of its effect.
            if (failed->transient && mayRetry && tool->isIdempotent()) {
                emit(
                    AgentEvent::toolRetried(call.id, name, AuditRedactor::redact(failed->message)));
                mayRetry = false;
                continue;
            }
            return refusal(failed->message);
        }
        const auto &output = std::get<ToolOutcome::Finished>(outcome.value).output;
        // Capped before the scan, so the findings refer to the text that is passed on.
        auto capped = OutputLimiter::cap(output.text, profile.budgets.maxToolOutputCharacters).text;
        auto flagged = output.isError ? std::vector<InjectionFinding>{} : scanner->scan(capped);
        return Execution{std::move(capped), output.isError, std::move(flagged)};
    }
}

std::optional<ApprovalDecision> AgentSession::ask(const ApprovalRequest &request) {
    // The slot's own wait leaves the queue when the run stops, and passes on a slot handed to
    // it as it gave up, so nothing is left holding it.
    if (!control->acquireApproval(stop)) {
        return std::nullopt;
    }
    const ApprovalSlot slot(*control);
    // The stop may have come between the grant and here; leaving the scope gives the slot back.
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    emit(AgentEvent::approvalRequested(request));
    // Captures copies of the handler and the request, so the work leans on no local of this
    // method.
    auto decision = Abandonable::run<ApprovalDecision>(
        [handler = runner.approvals, request](std::stop_token token) {
            try {
                return handler->requestApproval(request, std::move(token));
            } catch (...) {
                // A handler that throws counts as a denial, so its failure does not let the call
                // through.
                return ApprovalDecision::deny();
            }
        },
        stop);
    if (!decision || stop.stop_requested()) {
        return std::nullopt;
    }
    // Narrowed before the event goes out and before execute() records it, so a run-wide grant that
    // was not offered is treated as a single one.
    if (decision->as<ApprovalDecision::AllowForRun>() && !request.offersRunGrant) {
        decision = ApprovalDecision::allowOnce();
    }
    emit(AgentEvent::approvalResolved(request.id, *decision));
    return decision;
}

// Turns each way a tool can end into an outcome value, exceptions included. A result delivered by
// the work is taken first; without one the call either timed out or was abandoned.
AgentSession::ToolOutcome AgentSession::runOnce(const std::shared_ptr<const AgentTool> &tool,
                                                const core::JSONValue &arguments,
                                                const ToolContext &context,
                                                const std::stop_token &stopToken) {
    const auto timeout = tool->timeout();
    auto timed = Abandonable::run<ToolOutcome>(
        timeout,
        [tool, arguments, context](std::stop_token token) -> ToolOutcome {
            try {
                return {ToolOutcome::Finished{tool->run(arguments, context, std::move(token))}};
            } catch (const core::CancellationError &) {
                return {ToolOutcome::Abandoned{}};
            } catch (const ToolError &error) {
                return {ToolOutcome::Failed{error.message(), error.isTransient()}};
            } catch (const core::ZorvaError &error) {
                // A cancellation reported as ZorvaError is treated like CancellationError, so it
                // is not described as a failure of the tool.
                if (error.errorCase() == core::ZorvaError::Case::cancelled) {
                    return {ToolOutcome::Abandoned{}};
                }
                return {ToolOutcome::Failed{describe(error), isTransient(error)}};
            } catch (...) {
                return {ToolOutcome::Failed{describe(std::current_exception()), false}};
            }
        },
        stopToken);
    if (const auto *value = timed.result()) {
        return *value;
    }
    if (timed.isTimedOut()) {
        return {ToolOutcome::TimedOut{timeout.value_or(0)}};
    }
    return {ToolOutcome::Abandoned{}};
}

} // namespace zorva::agents
