/*
 * Runs one attempt at an answer, from the stored conversation to a result ready to be saved. It
 * builds the prompt, settles the parameters, fits the messages into the context window,
 * summarising older turns if allowed, and then streams the reply. During the stream one outcome
 * gathers the events, while a throttle decides when its text goes to the sink and to the store.
 * Failures, including exceptions, come back as a failed result rather than being thrown to the
 * caller.
 */
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"

#include "ZorvaCore/AdaptiveContext/AdaptiveContext.hpp"
#include "ZorvaCore/Budget/ParameterNegotiator.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/Attempt/ChatSummary.hpp"
#include "ZorvaUI/Chat/Attempt/PromptAssembly.hpp"
#include "ZorvaUI/Shared/StreamThrottle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

namespace zorva::ui {
namespace {

using core::ProviderKind;
using core::ZorvaError;
using namespace std::chrono_literals;

// The budget is never planned for less than this: a window capped at 100 is budgeted as 256.
constexpr std::int64_t smallestBudgetWindow = 256;
// The shortest wait for the next event while text is due for the screen or the store.
constexpr std::chrono::microseconds shortestWait = 1ms;
// Stand in for sampling values the conversation leaves unset, and only for reasoning models on the
// mlx provider; see finalParameters.
constexpr double reasoningTemperature = 0.6;
constexpr double reasoningTopP = 0.95;

// The path the answer began with when there is one, else the path read into `read` now, else
// the window when the store cannot answer.
const std::vector<persistence::MessageRecord> &
activePath(const AttemptInput &input, std::vector<persistence::MessageRecord> &read) {
    if (input.promptPath) {
        return *input.promptPath;
    }
    try {
        // Read into the caller's vector so the returned reference stays valid after this function;
        // the caller must keep that vector alive while using the path.
        read = persistence::activePromptPath(*input.store, input.conversation.id);
        return read;
    } catch (...) {
        return input.messages;
    }
}

prompt::AttachmentContent attachmentContent(const AttemptInput &input) {
    const auto kind = input.model.provider;
    // Local models need no consent. For other providers a missing callback counts as a refusal, so
    // attachment contents are withheld unless someone said yes.
    if (core::isLocal(kind) || (input.uploadConsent && input.uploadConsent(kind))) {
        return prompt::AttachmentContent::sent;
    }
    return prompt::AttachmentContent::withheld;
}

// The smallest of the limits that are known wins: a stated window of 32768, a conversation cap of
// 16000 and an engine grant of 8192 give 8192. A larger grant never widens the window.
std::int64_t effectiveWindow(const AttemptInput &input, const std::stop_token &stop) {
    auto window = prompt::statedWindow(input.info, input.model.provider);
    if (input.conversation.contextWindowCap) {
        window = std::min(window, *input.conversation.contextWindowCap);
    }
    // The engine is asked last, so that its request already carries the conversation's cap.
    if (input.model.provider == ProviderKind::mlx && input.localContextLimit) {
        try {
            if (const auto granted = input.localContextLimit(input.model.modelID, window, stop)) {
                window = std::min(window, *granted);
            }
        } catch (...) {
            // The engine could not tell; the window stands.
        }
    }
    return window;
}

// Why a plan that does not fit cannot be sent.
std::string tooLongMessage(const core::ContextBudget::Plan &plan,
                           const std::vector<core::PromptMessage> &messages,
                           core::TruncationStrategy strategy) {
    // With strict truncation and nothing dropped, the cause is the setting itself, so the advice
    // names it before any sizes are compared.
    if (plan.droppedCount == 0 && strategy == core::TruncationStrategy::strict) {
        return "This conversation no longer fits in the context window and truncation is turned "
               "off. Raise the context budget, allow truncation, or start a new chat.";
    }
    // Never dropped: the last turn, from its user message on.
    std::int64_t lastTurn = 0;
    // Walks back from the newest message and stops after adding the nearest user message. Without
    // a user message the whole list is counted. The sum saturates, so very large estimates cannot
    // wrap around and look small.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        lastTurn = core::numbers::saturatingAdd(lastTurn, core::TokenEstimator::estimate(*message));
        if (message->role == core::PromptMessage::Role::user) {
            break;
        }
    }
    // If the last turn is estimated at 9000 tokens and the input budget is 8000, dropping older
    // messages could not help. Otherwise the turn would fit by itself, and what surrounds it takes
    // the room.
    if (lastTurn > plan.inputBudget) {
        return "The last message alone is larger than this model's context window.";
    }
    return "The project instructions, memories and summary of this conversation leave no room "
           "for the last message in this model's context window.";
}

core::GenerationParameters finalParameters(core::GenerationParameters parameters,
                                           const AttemptInput &input, std::int64_t window) {
    const auto kind = input.model.provider;
    // A local engine is told the same window the budget was derived from; other providers get no
    // context length from here.
    if (core::isLocal(kind)) {
        parameters.contextLength = window;
    }
    // Either an effort other than off or the model's own reasoning capability is enough, so a
    // capable model gets the defaults even when no effort was chosen.
    const bool reasons =
        (parameters.reasoning && *parameters.reasoning != core::ReasoningEffort::off) ||
        (input.info && input.info->capabilities.contains(core::Capability::reasoning));
    if (kind == ProviderKind::mlx && reasons) {
        // Each value is filled in separately, so a temperature the user set survives while a
        // missing topP still gets its default.
        if (!parameters.temperature) {
            parameters.temperature = reasoningTemperature;
        }
        if (!parameters.topP) {
            parameters.topP = reasoningTopP;
        }
    }
    return parameters;
}

// True for the two events that add answer or reasoning text; only these make a live refresh or a
// store write necessary.
bool isDelta(const core::StreamEvent &event) {
    return std::holds_alternative<core::StreamEvent::TextDelta>(event.value()) ||
           std::holds_alternative<core::StreamEvent::ReasoningSummaryDelta>(event.value());
}

// Tells the sink that the pause between attempts is over when it goes out of scope, however the
// sleep ended.
class WaitEnd {
public:
    explicit WaitEnd(AttemptSink &sink)
        : m_sink(sink) {}
    // Neither copied nor moved: a second object would end the pause a second time, perhaps while
    // the sleep still runs.
    WaitEnd(const WaitEnd &) = delete;
    WaitEnd &operator=(const WaitEnd &) = delete;
    WaitEnd(WaitEnd &&) = delete;
    WaitEnd &operator=(WaitEnd &&) = delete;
    // Also runs while an exception from the sleep unwinds. setWait must not throw here, because an
    // exception leaving a destructor ends the program.
    ~WaitEnd() { m_sink.setWait(std::nullopt); }

private:
    AttemptSink &m_sink;
};

// The stream loop: every event folded in, the live state and the stored message kept up to
// date at the throttle's pace.
class StreamLoop {
public:
    // Keeps references only, so the input and the sink must outlive the loop. The start time is
    // taken before the request is made, so waiting for the first event counts towards the timing.
    StreamLoop(const AttemptInput &input, AttemptSink &sink)
        : m_input(input)
        , m_sink(sink) {
        m_outcome.timing.startedAt = input.now();
    }

    // Waits for events until the stream ends, fails or is stopped, waking early when gathered text
    // is due. Call it once per object, because the outcome is moved out at the end.
    core::GenerationOutcome run(core::GenerationRequest request, const std::stop_token &stop) {
        {
            // Dropped at the end of the block, which ends the request at once: the server sees
            // the connection close.
            auto events = waitsShown().stream(std::move(request));
            while (!stop.stop_requested()) {
                // Text waiting for the screen or the store: look again when its refresh or its
                // write is due.
                std::optional<std::chrono::nanoseconds> limit;
                const auto now = m_input.now();
                if (m_unshown) {
                    limit = m_throttle.untilRefreshDue(now);
                }
                if (unwritten()) {
                    // The earlier deadline wins: a refresh due in 30 ms and a write due in 400 ms
                    // give a wait of 30 ms. With no refresh pending, the maximum stands in so that
                    // the write's deadline is taken alone.
                    limit = std::min<std::chrono::nanoseconds>(
                        limit.value_or(std::chrono::nanoseconds::max()),
                        m_throttle.untilWriteDue(now));
                }
                // The floor keeps an overdue deadline from turning the loop into a busy spin. With
                // nothing pending, the limit stays empty and the wait is open-ended.
                if (limit) {
                    limit = std::max<std::chrono::nanoseconds>(*limit, shortestWait);
                }
                core::AsyncStream<core::StreamEvent>::Timed next;
                try {
                    if (limit) {
                        next = events.next(stop, *limit);
                    } else {
                        next.element = events.next(stop);
                    }
                } catch (...) {
                    // Stopped while waiting, or a stream that failed: either way it ends here.
                    break;
                }
                // No event came in time, but text gathered earlier may now be due, so a pause in
                // the stream does not hold it back.
                if (next.timedOut) {
                    refreshWhenDue(m_input.now());
                    writeWhenDue(m_input.now());
                } else if (next.element) {
                    handle(*next.element);
                } else {
                    break;
                }
            }
        }
        // Closes an outcome whose stream broke off without a final event. The stop token, not the
        // exception caught above, decides whether that counts as cancelled.
        m_outcome.closeIfUnterminated(stop.stop_requested()
                                          ? core::GenerationOutcome::WasCancelled::yes
                                          : core::GenerationOutcome::WasCancelled::no,
                                      m_input.now());
        return std::move(m_outcome);
    }

private:
    // The orchestrator whose pauses between attempts reach the sink: each as it starts, with
    // whether the provider's retry-after set it, and its end however the sleep ends.
    [[nodiscard]] core::InferenceOrchestrator waitsShown() const {
        // Works on a copy, so the callbacks set below do not stay behind on the input's
        // orchestrator.
        core::InferenceOrchestrator orchestrator = m_input.orchestrator;
        AttemptSink *sink = &m_sink;
        orchestrator.setWaitNotice([sink, told = m_input.orchestrator.waitNotice()](
                                       const ZorvaError &failure, double seconds) {
            // The notice that was already installed is kept and told first.
            if (told) {
                told(failure, seconds);
            }
            // Both are required: a rate limit without a retry-after counts as the app's own
            // backing off.
            const bool asked =
                failure.errorCase() == ZorvaError::Case::rateLimited && failure.retryAfter();
            // A negative pause counts as none; 2.5 seconds become 2,500,000 microseconds.
            const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::duration<double>(std::max(seconds, 0.0)));
            sink->setWait(AnswerWait{core::now() + span, asked});
        });
        orchestrator.setSleep(
            [sink, sleep = m_input.orchestrator.sleep()](double seconds, std::stop_token stop) {
                // Created before the sleep, so the pause is cleared even when the sleep throws.
                const WaitEnd ended(*sink);
                sleep(seconds, std::move(stop));
            });
        return orchestrator;
    }

    void handle(const core::StreamEvent &event) {
        // Folded in before anything else, so a refresh or write below already includes this
        // event's text.
        m_outcome.apply(event, m_input.now());
        const auto now = m_input.now();
        if (const auto *started = std::get_if<core::StreamEvent::MessageStarted>(&event.value())) {
            m_sink.setLiveStart(started->start);
            return;
        }
        // Other events change only the outcome, and their effect shows in the final result.
        if (!isDelta(event)) {
            return;
        }
        // Set before the refresh check, which does nothing without it. If the throttle says no,
        // the flag stays set and the run loop wakes when the refresh is due.
        m_unshown = true;
        refreshWhenDue(now);
        writeWhenDue(now);
    }

    void refreshWhenDue(core::Date now) {
        if (m_unshown && m_throttle.refreshDue(now)) {
            m_unshown = false;
            // Passes the whole text so far, not the latest delta, so deltas that arrived between
            // refreshes are not lost.
            m_sink.liveRefresh(m_outcome.text, m_outcome.reasoningSummary);
        }
    }

    [[nodiscard]] bool unwritten() const {
        // Judged from the lengths of both texts; unlike the screen, the store needs no flag here.
        return m_throttle.hasUnwritten(m_outcome.text.size(), m_outcome.reasoningSummary.size());
    }

    void writeWhenDue(core::Date now) {
        if (!m_throttle.writeDue(now, m_outcome.text.size(), m_outcome.reasoningSummary.size())) {
            return;
        }
        try {
            persistence::updateStreaming(*m_input.store, m_input.assistantID, m_outcome.text,
                                         m_outcome.reasoningSummary, m_input.now());
        } catch (...) {
            // The next write tries again with all the text; finishing writes it in any case.
            m_throttle.writeFailed();
            // The failure is reported but does not end the stream: an answer can go on while the
            // store cannot be written.
            m_sink.saveFailed();
        }
    }

    const AttemptInput &m_input;
    AttemptSink &m_sink;
    // Gathers the text, usage and timing of the answer; run moves it out, leaving nothing usable
    // behind.
    core::GenerationOutcome m_outcome;
    StreamThrottle m_throttle = StreamThrottle::chat();
    // A delta came since the last live refresh.
    bool m_unshown = false;
};

} // namespace

// Builds the result for an attempt that ends without a usable stream. The error goes through the
// outcome as an event, as a streamed one would, and the completion repeats it for the stored
// message. Start and error share one time.
AttemptResult failed(const ZorvaError &error, core::Date now) {
    core::GenerationOutcome outcome;
    outcome.timing.startedAt = now;
    outcome.apply(core::StreamEvent::error(error), now);
    persistence::MessageCompletion completion;
    completion.status = persistence::MessageStatus::failed;
    completion.error = error;
    completion.stopReason = core::StopReason::error;
    return AttemptResult{std::move(outcome), std::move(completion)};
}

// Prepares everything before the request is sent, so a prompt that cannot fit or an early stop
// costs no answer request. A summary may still call a model before that.
AttemptResult attempt(const AttemptInput &input, AttemptSink &sink, std::stop_token stop) {
    try {
        const auto &conversation = input.conversation;
        // Must live until the history is built, since activePath may return a reference to it.
        std::vector<persistence::MessageRecord> read;
        const auto history = prompt::history(activePath(input, read), input.assistantID);
        auto prompts =
            prompt::promptMessages(history, input.attachments, input.info, attachmentContent(input),
                                   [&](const persistence::AttachmentRecord &attachment) {
                                       return persistence::attachmentData(*input.store, attachment);
                                   });
        const auto system = prompt::systemText(input.project, conversation, [&] {
            return persistence::memoriesForProject(*input.store, conversation.projectID);
        });

        auto parameters = conversation.parameters;
        std::vector<std::string> notes;
        // Without model info there is nothing to negotiate against, so the conversation's
        // parameters go on as they are.
        if (input.info) {
            auto negotiated = core::ParameterNegotiator::negotiate(
                parameters, {},
                prompts.hasImages ? core::ParameterNegotiator::HasImages::yes
                                  : core::ParameterNegotiator::HasImages::no,
                *input.info);
            parameters = std::move(negotiated.parameters);
            notes = std::move(negotiated.notes);
        }
        if (prompts.withheldContent) {
            notes.push_back(prompt::withheldNote(
                input.providerName.empty() ? std::string(core::displayName(input.model.provider))
                                           : input.providerName));
        }

        const auto window = effectiveWindow(input, stop);
        // The room kept for the answer depends on the negotiated parameters, so this has to follow
        // the negotiation.
        const auto reserve =
            prompt::answerReserve(window, prompt::outputEstimate(parameters, input.info));
        const core::ContextBudget budget(std::max(window, smallestBudgetWindow), reserve,
                                         conversation.truncationStrategy);

        // A stored summary is ignored once summarising is switched off, though the conversation
        // still holds it.
        const auto offered =
            conversation.summarizeOlderTurns ? conversation.contextSummary : std::nullopt;
        // Leaves the prompts untouched, so the same messages can be planned again once a new
        // summary exists.
        const auto planWith = [&](const std::optional<core::ContextSummary> &summary) {
            return core::AdaptiveContext::plan(system, prompts.messages, prompts.ids, summary,
                                               budget, 0);
        };
        auto plan = planWith(offered);
        // A new summary is made only when the plan asks for one and already fits without it. That
        // way a failed summary still leaves a plan that can be sent.
        if (conversation.summarizeOlderTurns && plan.summarizeThrough && plan.plan.fits &&
            !stop.stop_requested()) {
            sink.setSummarizing(true);
            const auto summary = summarize(input, sink, prompts.messages, prompts.ids,
                                           *plan.summarizeThrough, plan.summaryInUse, window, stop);
            sink.setSummarizing(false);
            // The new summary takes room itself, so the plan is made afresh. Without one the first
            // plan stands, and the note tells the user how many messages were left out; after a
            // stop no note is added.
            if (summary) {
                plan = planWith(summary);
            } else if (!stop.stop_requested()) {
                notes.push_back(fmt::format("The earlier messages could not be summarised, so {} "
                                            "of them were left out of this request.",
                                            plan.droppedCount()));
            }
        }
        // Published before the fit check, so the sink also learns of a plan that is about to be
        // refused. It must precede the request too, which moves the plan's messages away.
        sink.publishPlan(plan.plan, notes, plan.summaryInUse);

        if (!plan.plan.fits) {
            return failed(ZorvaError::contextTooLong(tooLongMessage(
                              plan.plan, prompts.messages, conversation.truncationStrategy)),
                          input.now());
        }
        // Catches a stop that came during planning or summarising, before any answer is requested.
        if (stop.stop_requested()) {
            return failed(ZorvaError::cancelled(), input.now());
        }

        core::GenerationRequest request{
            .model = input.model,
            .system = plan.system,
            .messages = std::move(plan.plan.messages),
            .parameters = finalParameters(std::move(parameters), input, window),
            .tools = {},
            .routing = conversation.routing,
            .sessionKey = conversation.id,
        };
        sink.setLoadingModel(input.model.provider == ProviderKind::mlx);
        auto outcome = StreamLoop(input, sink).run(std::move(request), stop);
        // A stopped or failed answer counts what its provider read and wrote.
        input.orchestrator.takeCountedUsage(input.model, outcome);
        // Computed only after the counted usage was taken over, otherwise a stopped answer could
        // be priced without it.
        const auto cost = core::UsageAccounting::cost(
            outcome.usage, input.info ? input.info->pricing : std::nullopt, input.model.provider);
        // Built while the outcome is still whole; the next line moves it.
        auto completion = persistence::MessageCompletion::fromOutcome(outcome, cost);
        return AttemptResult{std::move(outcome), std::move(completion)};
    } catch (...) {
        // Covers every step above, so a store or prompt error also reaches the caller as a failed
        // message.
        return failed(ZorvaError::wrap(std::current_exception()), input.now());
    }
}

} // namespace zorva::ui
