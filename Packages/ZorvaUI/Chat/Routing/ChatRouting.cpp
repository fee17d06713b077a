#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Router/RoutingError.hpp"
#include "ZorvaCore/Router/TaskClassifier.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"
#include "ZorvaUI/Chat/ChatAccess.hpp"
#include "ZorvaUI/Chat/Finishing/ChatFinishing.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <utility>

namespace zorva::ui {

using core::ModelRef;
using persistence::MessageRecord;

namespace {

constexpr std::int64_t defaultOutputTokens = 1024;
constexpr auto observedSpan = std::chrono::seconds(2'592'000);
constexpr std::int64_t observedPerModel = 40;

// The attempt's state changes, posted to the controller in the order they happen.
class QueuedSink final : public AttemptSink {
public:
    explicit QueuedSink(ChatController &c)
        : m_c(c) {}

    void setSummarizing(bool summarizing) override {
        post([summarizing](ChatController &c) { ChatAccess::setIsSummarizing(c, summarizing); });
    }
    void publishPlan(const core::ContextBudget::Plan &lastPlan,
                     const std::vector<std::string> &negotiationNotes,
                     const std::optional<core::ContextSummary> &summaryInUse) override {
        // Init-captures hold plain copies (a capture of a const reference would be const and
        // copied again at every move).
        post([plan = lastPlan, notes = negotiationNotes,
              summary = summaryInUse](ChatController &c) mutable {
            ChatAccess::setLastPlan(c, std::move(plan));
            ChatAccess::setNegotiationNotes(c, std::move(notes));
            ChatAccess::setSummaryInUse(c, std::move(summary));
        });
    }
    void setLoadingModel(bool loading) override {
        post([loading](ChatController &c) { ChatAccess::setIsLoadingModel(c, loading); });
    }
    void setLiveStart(const core::MessageStart &start) override {
        post([started = start](ChatController &c) mutable {
            ChatAccess::setLiveStart(c, std::move(started));
        });
    }
    void liveRefresh(const std::string &text, const std::string &reasoning) override {
        post([shown = text, thought = reasoning](ChatController &c) mutable {
            ChatAccess::setIsLoadingModel(c, false);
            ChatAccess::setLiveText(c, std::move(shown));
            ChatAccess::setLiveReasoning(c, std::move(thought));
        });
    }
    void setConversation(const persistence::ConversationRecord &conversation) override {
        post([record = conversation](ChatController &c) mutable {
            ChatAccess::setConversation(c, std::move(record));
        });
    }
    void setWait(const std::optional<AnswerWait> &wait) override {
        post([wait](ChatController &c) { ChatAccess::setAnswerWait(c, wait); });
    }

private:
    template <class F>
    void post(F step) {
        ChatController *c = &m_c;
        postTo(*c, [c, step = std::move(step)]() mutable { step(*c); });
    }

    ChatController &m_c;
};

// The loop's state across its queued steps.
struct Loop {
    std::string assistantID;
    std::vector<ModelRef> candidates;
    std::optional<core::RouteRecord> route;
    std::size_t index = 0;
    Completion<void> done;
    std::shared_ptr<QueuedSink> sink;
    // For the first attempt only: a later one reads the path as it is then.
    PromptPathRead promptPath;
};

// The prompt holds attachments: some message of the window has rows.
bool holdsAttachments(
    std::span<const MessageRecord> messages,
    const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments) {
    return std::ranges::any_of(messages, [&](const MessageRecord &m) {
        const auto rows = attachments.find(m.id);
        return rows != attachments.end() && !rows->second.empty();
    });
}

// The consent of every kind, read on the GUI thread for the answer worker.
UploadConsent consentSnapshot(const ChatController &c) {
    std::set<core::ProviderKind> allowed;
    for (const core::ProviderKind kind : core::allCases<core::ProviderKind>()) {
        if (c.uploadConsent()(kind)) {
            allowed.insert(kind);
        }
    }
    return [allowed](core::ProviderKind kind) { return allowed.contains(kind); };
}

AttemptInput attemptInput(const ChatController &c, Loop &loop,
                          const std::optional<core::ModelInfo> &info) {
    return AttemptInput{.conversation = c.conversation(),
                        .messages = c.messages(),
                        .promptPath = std::exchange(loop.promptPath, {}),
                        .attachments = c.attachments(),
                        .project = c.project(),
                        .store = c.store(),
                        .orchestrator = c.orchestrator(),
                        .assistantID = loop.assistantID,
                        .model = loop.candidates[loop.index],
                        .info = info,
                        .localContextLimit = c.localContextLimit(),
                        .uploadConsent = consentSnapshot(c),
                        .clock = c.clock()};
}

std::string nameOf(const std::optional<core::ModelInfo> &info, const ModelRef &model) {
    return info ? info->displayName : model.modelID;
}

void step(ChatController &c, std::shared_ptr<Loop> loop);

// After a failed attempt that allows it: records the skip and moves to the next candidate.
void moveOn(ChatController &c, std::shared_ptr<Loop> loop, const core::ZorvaError &error,
            const std::optional<core::ModelInfo> &failedInfo) {
    const ModelRef &failed = loop->candidates[loop->index];
    const ModelRef &next = loop->candidates[loop->index + 1];
    if (loop->route) {
        loop->route->fallbackHistory.push_back(
            core::RouteRecord::Skipped{nameOf(failedInfo, failed), error.title()});
        loop->route->selected = next;
        loop->route->selectedName = displayName(c.library(), next);
        loop->route->location = core::executionLocation(next.provider);
    }
    ChatAccess::onStore<bool>(
        c,
        [id = loop->assistantID, next](const persistence::ZorvaStore &store) {
            try {
                persistence::setMessageModel(store, id, next);
            } catch (...) {
                // The message keeps the model it began with; the answer goes on.
            }
            return true;
        },
        [&c, loop](JobResult<bool> &) {
            ChatAccess::setLastRoute(c, loop->route);
            ++loop->index;
            step(c, loop);
        });
}

void step(ChatController &c, std::shared_ptr<Loop> loop) {
    const ModelRef model = loop->candidates[loop->index];
    std::optional<core::ModelInfo> described = info(c.library(), model);
    noteUsed(c.library(), model);
    AnswerTask *task = ChatAccess::task(c);
    if (task == nullptr) {
        task = &ChatAccess::startTask(c);
    }
    task->run<AttemptResult>(
        [run = c.attemptFunction(), input = attemptInput(c, *loop, described),
         sink = loop->sink](std::stop_token stop) { return run(input, *sink, std::move(stop)); },
        [&c, loop, model, described](std::optional<AttemptResult> &result) {
            if (!result) {
                *result = failed(core::ZorvaError::internalFailure("The answer could not run."),
                                 ChatAccess::now(c));
            }
            const core::GenerationOutcome &outcome = result->outcome;
            const bool produced = !outcome.text.empty() || !outcome.reasoningSummary.empty() ||
                                  !outcome.toolCalls.empty();
            const AnswerTask *running = c.task();
            const bool cancelled = running == nullptr || running->stopRequested();
            if (outcome.error && loop->index + 1 < loop->candidates.size() && !cancelled &&
                !produced && !c.stopRequested() &&
                core::ModelRouter::mayFailOver(*outcome.error,
                                               core::ModelRouter::ProducedOutput::no)) {
                moveOn(c, loop, *outcome.error, described);
                return;
            }
            persistence::MessageCompletion completion = std::move(result->completion);
            completion.route = loop->route;
            afterFinish(finish(c, loop->assistantID, std::move(completion), model, described), c,
                        [loop] { loop->done.finish(); });
        });
}

} // namespace

void withholdWithoutConsent(std::vector<core::RouteCandidate> &candidates,
                            const std::function<bool(core::ProviderKind)> &consent) {
    for (core::RouteCandidate &candidate : candidates) {
        const core::ProviderKind kind = candidate.info.ref.provider;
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

Routed
decideRoute(const RouteBasis &basis, const persistence::ConversationRecord &conversation,
            std::span<const MessageRecord> messages,
            const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments,
            const Observations &observed) {
    const core::RoutingMode mode =
        conversation.routingMode.value_or(basis.projectMode.value_or(core::RoutingMode::manual));
    if (mode == core::RoutingMode::manual) {
        return Routed{conversation.model, std::nullopt};
    }
    const auto lastUser =
        std::ranges::find_if(messages.rbegin(), messages.rend(), [](const MessageRecord &m) {
            return m.role == core::PromptMessage::Role::user;
        });
    bool needsVision = false;
    std::string text;
    if (lastUser != messages.rend()) {
        text = lastUser->completion.text;
        const auto rows = attachments.find(lastUser->id);
        needsVision =
            rows != attachments.end() && std::ranges::any_of(rows->second, [](const auto &row) {
                return row.kind == persistence::AttachmentKind::image;
            });
    }
    std::int64_t inputTokens = core::TokenEstimator::estimate(conversation.systemPrompt);
    for (const MessageRecord &message : messages) {
        inputTokens += core::TokenEstimator::estimate(message.promptMessage());
    }
    const core::TaskKind kind = core::TaskClassifier::classify(
        text,
        needsVision ? core::TaskClassifier::HasImages::yes : core::TaskClassifier::HasImages::no,
        core::TaskClassifier::HasTools::no);
    const std::int64_t outputTokens =
        conversation.parameters.maxOutputTokens
            ? std::max<std::int64_t>(*conversation.parameters.maxOutputTokens, 0)
            : defaultOutputTokens;
    const core::TaskRequirements task(kind,
                                      needsVision ? core::TaskRequirements::NeedsVision::yes
                                                  : core::TaskRequirements::NeedsVision::no,
                                      core::TaskRequirements::NeedsTools::no,
                                      std::max<std::int64_t>(inputTokens, 0), outputTokens);
    core::RoutingContext context = basis.context;
    context.manual = conversation.model;
    std::vector<core::RouteCandidate> candidates = basis.candidates;
    for (core::RouteCandidate &candidate : candidates) {
        const auto measured = observed.find(candidate.info.ref.id());
        if (measured != observed.end()) {
            candidate.observed = measured->second;
        }
    }
    if (holdsAttachments(messages, attachments)) {
        withholdWithoutConsent(candidates, basis.consent);
    }
    try {
        core::RouteDecision decision = core::ModelRouter::decide(mode, task, candidates, context);
        ModelRef selected = decision.record.selected;
        return Routed{std::move(selected), std::move(decision)};
    } catch (const core::RoutingError &error) {
        throw core::ZorvaError::unsupported(error.message());
    }
}

QFuture<void> run(ChatController &c, const MessageRecord &assistant,
                  std::optional<core::RouteDecision> decision, PromptPathRead promptPath) {
    ChatAccess::setStreamingID(c, assistant.id);
    ChatAccess::clearLive(c);
    ChatAccess::clearBanner(c);
    if (decision) {
        ChatAccess::setLastRoute(c, decision->record);
    } else {
        ChatAccess::clearLastRoute(c);
    }
    const ModelRef model = assistant.model.value_or(c.conversation().model);
    if (c.stopRequested()) {
        core::GenerationOutcome outcome;
        outcome.timing.startedAt = ChatAccess::now(c);
        outcome.closeIfUnterminated(core::GenerationOutcome::WasCancelled::yes, ChatAccess::now(c));
        return finish(
            c, assistant.id,
            persistence::MessageCompletion::fromOutcome(outcome, core::CostEstimate::unavailable),
            model, std::nullopt);
    }
    std::vector<ModelRef> candidates{model};
    std::optional<core::RouteRecord> record;
    if (decision) {
        candidates.insert(candidates.end(), decision->fallbacks.begin(), decision->fallbacks.end());
        record = std::move(decision->record);
    }
    ChatAccess::startTask(c);
    return perform(c, assistant.id, std::move(candidates), std::move(record),
                   std::move(promptPath));
}

QFuture<void> perform(ChatController &c, std::string assistantID, std::vector<ModelRef> candidates,
                      std::optional<core::RouteRecord> route, PromptPathRead promptPath) {
    auto loop = std::make_shared<Loop>();
    QFuture<void> future = loop->done.future();
    if (candidates.empty()) {
        loop->done.finish();
        return future;
    }
    loop->assistantID = std::move(assistantID);
    loop->candidates = std::move(candidates);
    loop->route = std::move(route);
    loop->promptPath = std::move(promptPath);
    loop->sink = std::make_shared<QueuedSink>(c);
    step(c, std::move(loop));
    return future;
}

} // namespace zorva::ui
