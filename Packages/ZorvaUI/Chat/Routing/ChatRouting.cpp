/*
 * Picks the model that answers a message and runs the answer, passing to the next candidate when
 * one fails before giving output. The decision works on values alone: the GUI thread copies what
 * routing needs into a RouteBasis, and decideRoute() combines it with the window read and the
 * measured timings, so it needs no controller. ChatController::run() then resets the live state
 * and hands the candidates to a loop in which step() runs one attempt and either finishes the
 * answer or goes through moveOn() back to step(). During an attempt, the AnswerSink carries
 * progress from the worker to the controller as posted steps.
 */
#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Router/RoutingError.hpp"
#include "ZorvaCore/Router/TaskClassifier.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"
#include "ZorvaUI/Chat/ChatWork.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

namespace zorva::ui {

using core::ModelRef;
using persistence::MessageRecord;

namespace {

constexpr std::int64_t defaultOutputTokens = 1024;
// 2,592,000 seconds are 30 days of 86,400 seconds; observations() subtracts them from `now` to get
// the oldest time it asks for.
constexpr auto observedSpan = std::chrono::seconds(2'592'000);
constexpr std::int64_t observedPerModel = 40;

// The prompt holds attachments: some message of the window has rows.
bool holdsAttachments(
    std::span<const MessageRecord> messages,
    const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments) {
    // A message can have an entry with no rows, so finding its id is not enough: only a non-empty
    // list counts as an attachment.
    return std::ranges::any_of(messages, [&](const MessageRecord &m) {
        const auto rows = attachments.find(m.id);
        return rows != attachments.end() && !rows->second.empty();
    });
}

// The consent of every kind, read on the GUI thread for the answer worker.
UploadConsent consentSnapshot(const ChatController &c) {
    // Each kind is asked once, here, and the returned function owns its copy of the answers. It
    // can therefore be called on a worker without touching the controller, and a consent changed
    // afterwards does not reach an attempt that already has its snapshot.
    std::set<core::ProviderKind> allowed;
    for (const core::ProviderKind kind : core::allCases<core::ProviderKind>()) {
        if (c.uploadConsent()(kind)) {
            allowed.insert(kind);
        }
    }
    return [allowed](core::ProviderKind kind) { return allowed.contains(kind); };
}

// Copies out of the controller what an attempt needs, because the attempt runs on the task's
// worker. step() calls this anew for each candidate, so a fallback sees the conversation, messages
// and consent as they stand when it starts, not as they were for the first model.
AttemptInput attemptInput(const ChatController &c, const std::string &assistantID,
                          const ModelRef &model, PromptPath promptPath,
                          const std::optional<core::ModelInfo> &info) {
    return AttemptInput{.conversation = c.conversation(),
                        .messages = c.messages(),
                        .promptPath = std::move(promptPath),
                        .attachments = c.attachments(),
                        .project = c.project(),
                        .store = c.store(),
                        .orchestrator = c.orchestrator(),
                        .assistantID = assistantID,
                        .model = model,
                        .info = info,
                        .providerName = providerName(c.library(), model),
                        .localContextLimit = c.localContextLimit(),
                        .uploadConsent = consentSnapshot(c),
                        .clock = c.clock()};
}

std::string nameOf(const std::optional<core::ModelInfo> &info, const ModelRef &model) {
    return info ? info->displayName : model.modelID;
}

} // namespace

void withholdWithoutConsent(std::vector<core::RouteCandidate> &candidates,
                            const std::function<bool(core::ProviderKind)> &consent) {
    for (core::RouteCandidate &candidate : candidates) {
        const core::ProviderKind kind = candidate.info.ref.provider;
        // The order of the tests matters: a reason already set is kept, and a local provider is
        // passed over before consent is asked, since nothing is uploaded to it.
        if (!candidate.unavailableReason && !core::isLocal(kind) && !consent(kind)) {
            candidate.unavailableReason = std::string(noUploadConsentReason);
        }
    }
}

core::RoutingMode routingMode(const ChatController &c) {
    if (c.conversation().routingMode) {
        return *c.conversation().routingMode;
    }
    if (c.project() && c.project()->routingMode) {
        return *c.project()->routingMode;
    }
    return core::RoutingMode::manual;
}

// Must run on the GUI thread, as it reads the controller. The candidates are built with no
// observations; route() fills those in by model id once the worker has read them. Without a
// routing context callback, a default context is used.
RouteBasis routeBasis(const ChatController &c) {
    return RouteBasis{
        .projectMode = c.project() ? c.project()->routingMode : std::nullopt,
        .context = c.routingContext() ? c.routingContext()() : core::RoutingContext{},
        .candidates = routeCandidates(c.library(), {}),
        .consent = consentSnapshot(c),
    };
}

Observations observations(const persistence::ZorvaStore &store, core::Date now) {
    Observations observed;
    // A failed read must not cost the user the answer. The job that begins an answer calls this
    // before its own try block, so an exception from here would leave the job before the turn or
    // the answer is posted back.
    try {
        for (auto &[id, performance] :
             persistence::observedPerformance(store, now - observedSpan, observedPerModel)) {
            observed.emplace(id, performance);
        }
    } catch (...) {
        // No observations.
    }
    return observed;
}

namespace {

Routed route(const RouteBasis &basis, const persistence::ConversationRecord &conversation,
             std::span<const MessageRecord> messages,
             const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments,
             const Observations &observed) {
    const core::RoutingMode mode =
        conversation.routingMode.value_or(basis.projectMode.value_or(core::RoutingMode::manual));
    // Tested again although a basis is built only when the mode was not manual on the GUI thread:
    // the conversation passed in may come from the window read and carry another mode by now.
    if (mode == core::RoutingMode::manual) {
        return Routed{conversation.model, std::nullopt};
    }
    // Searching from the end finds the newest user message. If the window has none, the text stays
    // empty and no vision is asked for.
    const auto lastUser =
        std::ranges::find_if(messages.rbegin(), messages.rend(), [](const MessageRecord &m) {
            return m.role == core::PromptMessage::Role::user;
        });
    bool needsVision = false;
    std::string text;
    if (lastUser != messages.rend()) {
        text = lastUser->completion.text;
        const auto rows = attachments.find(lastUser->id);
        // Only an image on that newest user message asks for vision; files of other kinds do not.
        // The consent test further down looks at the attachments of all messages in the window
        // instead.
        needsVision =
            rows != attachments.end() && std::ranges::any_of(rows->second, [](const auto &row) {
                return row.kind == persistence::AttachmentKind::image;
            });
    }
    // The input size is the system prompt plus each message of the window, so a longer window
    // raises what the task requires of a model.
    std::int64_t inputTokens = core::TokenEstimator::estimate(conversation.systemPrompt);
    for (const MessageRecord &message : messages) {
        inputTokens += core::TokenEstimator::estimate(message.promptMessage());
    }
    const core::TaskKind kind = core::TaskClassifier::classify(
        text,
        needsVision ? core::TaskClassifier::HasImages::yes : core::TaskClassifier::HasImages::no,
        core::TaskClassifier::HasTools::no);
    // A limit of 500 gives 500, a negative one such as -5 gives 0, and no limit at all gives the
    // default of 1024.
    const std::int64_t outputTokens =
        conversation.parameters.maxOutputTokens
            ? std::max<std::int64_t>(*conversation.parameters.maxOutputTokens, 0)
            : defaultOutputTokens;
    const core::TaskRequirements task(kind,
                                      needsVision ? core::TaskRequirements::NeedsVision::yes
                                                  : core::TaskRequirements::NeedsVision::no,
                                      core::TaskRequirements::NeedsTools::no,
                                      std::max<std::int64_t>(inputTokens, 0), outputTokens);
    // The basis is const and shared by reference, so the context and the candidates are copied
    // before this decision's own values go in.
    core::RoutingContext context = basis.context;
    context.manual = conversation.model;
    std::vector<core::RouteCandidate> candidates = basis.candidates;
    for (core::RouteCandidate &candidate : candidates) {
        const auto measured = observed.find(candidate.info.ref.id());
        if (measured != observed.end()) {
            candidate.observed = measured->second;
        }
    }
    // Consent matters only when the prompt would carry attachments; for a window of plain text, no
    // candidate is withheld. This has to come before decide(), which reads the reasons set here.
    if (holdsAttachments(messages, attachments)) {
        withholdWithoutConsent(candidates, basis.consent);
    }
    try {
        core::RouteDecision decision = core::ModelRouter::decide(mode, task, candidates, context);
        // Copied rather than moved out of the record, because the decision is returned too and its
        // record must still name the selected model when it is stored and shown.
        ModelRef selected = decision.record.selected;
        return Routed{std::move(selected), std::move(decision)};
    } catch (const core::RoutingError &error) {
        // Turned into the error type the banner shows. startAnswer() catches it inside its
        // transaction, so the user's turn stays stored even when no model suits.
        throw core::ZorvaError::unsupported(error.message());
    }
}

} // namespace

Routed decideRoute(const std::optional<RouteBasis> &basis,
                   const persistence::ConversationRecord &conversation, const WindowRead &shown,
                   const Observations &observed) {
    if (!basis) {
        return Routed{conversation.model, std::nullopt};
    }
    const std::span<const MessageRecord> path(shown.path);
    // The window is raised to at least 0 before the cast, since a negative number would become a
    // huge unsigned one and select the whole path. The min keeps last() within its precondition:
    // with 12 messages, a window of 5 gives the last 5 and a window of 20 gives all 12.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(shown.window, 0));
    return route(*basis, shown.conversation ? *shown.conversation : conversation,
                 path.last(std::min(path.size(), count)), shown.attachments, observed);
}

// The attempt calls these methods on its worker, while the state they change belongs to the GUI
// thread. Each method therefore copies its arguments, which may not outlive the call, and posts a
// step that does the change there. One sink serves all attempts of an answer.
class ChatController::AnswerSink final : public AttemptSink {
public:
    explicit AnswerSink(ChatController &c)
        : m_c(c) {}

    void setSummarizing(bool summarizing) override {
        post([summarizing](ChatController &c) {
            c.put(&ChatState::isSummarizing, summarizing, Change::isSummarizing);
        });
    }
    void publishPlan(const core::ContextBudget::Plan &lastPlan,
                     const std::vector<std::string> &negotiationNotes,
                     const std::optional<core::ContextSummary> &summaryInUse) override {
        // Init-captures hold plain copies (a capture of a const reference would be const and
        // copied again at every move).
        post([plan = lastPlan, notes = negotiationNotes,
              summary = summaryInUse](ChatController &c) mutable {
            const Batch batch(c);
            c.put(&ChatState::lastPlan, std::optional(std::move(plan)), Change::lastPlan);
            c.put(&ChatState::negotiationNotes, std::move(notes), Change::negotiationNotes);
            c.put(&ChatState::summaryInUse, std::move(summary), Change::summaryInUse);
        });
    }
    void setLoadingModel(bool loading) override {
        post([loading](ChatController &c) {
            c.put(&ChatState::isLoadingModel, loading, Change::isLoadingModel);
        });
    }
    void setLiveStart(const core::MessageStart &start) override {
        post([started = start](ChatController &c) mutable {
            c.put(&ChatState::liveStart, std::optional(std::move(started)), Change::liveStart);
        });
    }
    void liveRefresh(const std::string &text, const std::string &reasoning) override {
        post([shown = text, thought = reasoning](ChatController &c) mutable {
            const Batch batch(c);
            // Shown output means loading is over, so the flag is cleared in the same step as the
            // text arrives, even if no setLoadingModel(false) came before.
            c.put(&ChatState::isLoadingModel, false, Change::isLoadingModel);
            c.put(&ChatState::liveText, std::move(shown), Change::liveText);
            c.put(&ChatState::liveReasoning, std::move(thought), Change::liveReasoning);
        });
    }
    void setConversation(const persistence::ConversationRecord &conversation) override {
        post([record = conversation](ChatController &c) mutable {
            c.put(&ChatState::conversation, std::move(record), Change::conversation);
        });
    }
    void setWait(const std::optional<AnswerWait> &wait) override {
        post(
            [wait](ChatController &c) { c.put(&ChatState::answerWait, wait, Change::answerWait); });
    }
    // Told once per answer, at its first failed write, unless another error is showing.
    void saveFailed() override {
        // exchange() returns the old value and sets the flag in one step: the first failure gets
        // false and goes on, later ones get true and return. As the loop keeps one sink, a
        // fallback attempt does not report again.
        if (m_saveFailed.exchange(true)) {
            return;
        }
        post([](ChatController &c) {
            // The banner is GUI state, so it is tested inside the posted step. If another error is
            // showing then, this one is dropped for good, because the flag is already set.
            if (!c.banner()) {
                c.setBanner(core::ZorvaError::internalFailure(std::string(savingFailedSentence)));
            }
        });
    }

private:
    template <class F>
    void post(F step) {
        // The step captures the controller's pointer and not `this`, so it does not depend on the
        // sink still existing when it runs. The lambda is mutable so that steps can move their
        // copies into the state.
        ChatController *c = &m_c;
        postTo(*c, [c, step = std::move(step)]() mutable { step(*c); });
    }

    ChatController &m_c;
    std::atomic<bool> m_saveFailed = false;
};

// What one answer carries from attempt to attempt. It is shared because step() and moveOn() return
// before their work is done, and the callbacks keep it alive until then. The worker lambdas get
// copies of the values they need, not the loop, so its fields need no lock.
struct ChatController::AnswerLoop {
    std::string assistantID;
    std::vector<ModelRef> candidates;
    std::optional<core::RouteRecord> route;
    // The candidate being tried; 0 is the chosen model, and higher values are the router's
    // fallbacks in their order.
    std::size_t index = 0;
    Completion<void> done;
    std::shared_ptr<AnswerSink> sink;
    // For the first attempt only: a later one reads the path as it is then.
    PromptPath promptPath;
};

// Needs a candidate after the current one, which step() checks before calling. With candidates A,
// B and C and A failing, the history gains A with the error's title, B becomes the selected model,
// and the index goes from 0 to 1.
void ChatController::moveOn(std::shared_ptr<AnswerLoop> loop, const core::ZorvaError &error,
                            const std::optional<core::ModelInfo> &failedInfo) {
    const ModelRef &failed = loop->candidates[loop->index];
    const ModelRef &next = loop->candidates[loop->index + 1];
    if (loop->route) {
        loop->route->fallbackHistory.push_back(
            core::RouteRecord::Skipped{nameOf(failedInfo, failed), error.title()});
        loop->route->selected = next;
        loop->route->selectedName = displayName(m_library, next);
        loop->route->location = core::executionLocation(next.provider);
    }
    // The next attempt starts only in the callback, after the store has been asked to name the new
    // model on the message. The lambda holds copies of the id and the model because it runs on the
    // store's worker.
    onStore<bool>(
        [id = loop->assistantID, next](const persistence::ZorvaStore &store) {
            try {
                persistence::setMessageModel(store, id, next);
            } catch (...) {
                // The message keeps the model it began with; the answer goes on.
            }
            return true;
        },
        [this, loop](JobResult<bool> &) {
            put(&ChatState::lastRoute, loop->route, Change::lastRoute);
            ++loop->index;
            step(loop);
        });
}

void ChatController::step(std::shared_ptr<AnswerLoop> loop) {
    const ModelRef model = loop->candidates[loop->index];
    std::optional<core::ModelInfo> described = info(m_library, model);
    noteUsed(m_library, model);
    // run() has normally started the task already, and a fallback goes on with the same one; a new
    // one is started only if none is left.
    AnswerTask *task = m_task.get();
    if (task == nullptr) {
        task = &startTask();
    }
    task->run<AttemptResult>(
        [attempt = m_attempt,
         input = attemptInput(*this, loop->assistantID, model, std::exchange(loop->promptPath, {}),
                              described),
         sink = loop->sink](std::stop_token stop) {
            return attempt(input, *sink, std::move(stop));
        },
        [this, loop, model, described](std::optional<AttemptResult> &result) {
            if (!result) {
                *result = failed(core::ZorvaError::internalFailure("The answer could not run."),
                                 m_clock());
            }
            const core::GenerationOutcome &outcome = result->outcome;
            // Text, reasoning and tool calls each count as output. Once there is some, the answer
            // stays with this model, since another one would begin again from nothing.
            const bool produced = !outcome.text.empty() || !outcome.reasoningSummary.empty() ||
                                  !outcome.toolCalls.empty();
            // A task that is gone counts as cancelled, so no further candidate is tried for it.
            const bool cancelled = m_task == nullptr || m_task->stopRequested();
            // With 3 candidates and index 2, 3 < 3 is false, so the last model's error becomes the
            // answer's own. A stop by the user also ends the loop here, even if the error itself
            // would allow another model.
            if (outcome.error && loop->index + 1 < loop->candidates.size() && !cancelled &&
                !produced && !m_state.stopRequested &&
                core::ModelRouter::mayFailOver(*outcome.error,
                                               core::ModelRouter::ProducedOutput::no)) {
                moveOn(loop, *outcome.error, described);
                return;
            }
            persistence::MessageCompletion completion = std::move(result->completion);
            // The route goes in with the completion, so the stored message names the models that
            // were passed over as well as the one that answered.
            completion.route = loop->route;
            afterFinish(finish(loop->assistantID, std::move(completion), model), *this,
                        [loop] { loop->done.finish(); });
        });
}

// Expects `assistant` to be stored already. The live state of the answer before is cleared first,
// so the new one does not start with old text or an old error.
QFuture<void> ChatController::run(const MessageRecord &assistant,
                                  std::optional<core::RouteDecision> decision,
                                  PromptPath promptPath) {
    put(&ChatState::streamingID, std::optional(assistant.id), Change::streamingID);
    clearLive();
    setBanner(std::nullopt);
    // The record is copied for display here, before it is moved out of the decision further down.
    put(&ChatState::lastRoute,
        decision ? std::optional(decision->record) : std::optional<core::RouteRecord>(),
        Change::lastRoute);
    const ModelRef model = assistant.model.value_or(m_state.conversation.model);
    // The user can stop while the turn is still being stored. The assistant message exists by
    // then, so it is closed as cancelled instead of being left open, and no attempt is started.
    if (m_state.stopRequested) {
        core::GenerationOutcome outcome;
        outcome.timing.startedAt = m_clock();
        outcome.closeIfUnterminated(core::GenerationOutcome::WasCancelled::yes, m_clock());
        return finish(
            assistant.id,
            persistence::MessageCompletion::fromOutcome(outcome, core::CostEstimate::unavailable),
            model);
    }
    std::vector<ModelRef> candidates{model};
    std::optional<core::RouteRecord> record;
    if (decision) {
        candidates.insert(candidates.end(), decision->fallbacks.begin(), decision->fallbacks.end());
        record = std::move(decision->record);
    }
    startTask();
    return perform(assistant.id, std::move(candidates), std::move(record), std::move(promptPath));
}

QFuture<void> ChatController::perform(std::string assistantID, std::vector<ModelRef> candidates,
                                      std::optional<core::RouteRecord> route,
                                      PromptPath promptPath) {
    auto loop = std::make_shared<AnswerLoop>();
    // Taken now because the loop is moved into step() below, after which this pointer is null.
    QFuture<void> future = loop->done.future();
    // step() reads the first candidate without a test, so an empty list ends here, with the future
    // finished so that no caller waits on it.
    if (candidates.empty()) {
        loop->done.finish();
        return future;
    }
    loop->assistantID = std::move(assistantID);
    loop->candidates = std::move(candidates);
    loop->route = std::move(route);
    loop->promptPath = std::move(promptPath);
    loop->sink = std::make_shared<AnswerSink>(*this);
    step(std::move(loop));
    return future;
}

} // namespace zorva::ui
