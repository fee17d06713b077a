#include "ZorvaUI/Chat/ChatController.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/AnswerTask.hpp"
#include "ZorvaUI/Chat/ChatAccess.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"


#include <algorithm>
#include <utility>

namespace zorva::ui {

using persistence::ConversationRecord;
using persistence::MessageRecord;
using persistence::ProjectRecord;

namespace {

// The context windows assumed for a model the library does not describe.
constexpr std::int64_t unknownLocalWindow = 4096;
constexpr std::int64_t unknownCloudWindow = 32000;

} // namespace

ChatController::ChatController(
    ConversationRecord conversation, std::shared_ptr<persistence::ZorvaStore> store,
    ModelLibrary &library, Runner &runner, core::InferenceOrchestrator orchestrator,
    std::shared_ptr<local::LocalRuntimeMonitor> localMonitor, LocalContextLimit localContextLimit,
    RoutingContextFunction routingContext, OnFinished onFinished, Options options, QObject *parent)
    : QObject(parent)
    , m_conversation(std::move(conversation))
    , m_store(std::move(store))
    , m_library(library)
    , m_orchestrator(std::move(orchestrator))
    , m_onFinished(std::move(onFinished))
    , m_localMonitor(std::move(localMonitor))
    , m_localContextLimit(std::move(localContextLimit))
    , m_routingContext(std::move(routingContext))
    , m_clock(options.clock ? std::move(options.clock) : Clock(&core::now))
    , m_uploadConsent(options.uploadConsent
                          ? std::move(options.uploadConsent)
                          : UploadConsent([](core::ProviderKind) { return false; }))
    , m_attempt(options.attempt ? std::move(options.attempt) : Attempt(&ui::attempt))
    , m_tasks(std::make_unique<RunnerScope>(*this, runner)) {}

ChatController::~ChatController() {
    const bool answering = m_task != nullptr && m_streamingID;
    // Its job runs on the workers, which wait for it as they go: stopped first.
    m_task.reset();
    if (!answering) {
        return;
    }
    // The answer's result would come back to a controller that is gone: save what arrived.
    persistence::MessageCompletion completion;
    completion.text = m_liveText;
    completion.reasoningSummary = m_liveReasoning;
    completion.status = persistence::MessageStatus::stopped;
    completion.error = core::ZorvaError::cancelled();
    completion.stopReason = core::StopReason::cancelled;
    completion.reportedModel = m_liveStart ? m_liveStart->reportedModel : std::nullopt;
    completion.servedBy = m_liveStart ? m_liveStart->servedBy : std::nullopt;
    completion.route = m_lastRoute;
    try {
        persistence::finalizeAssistantMessage(*m_store, *m_streamingID, completion,
                                              persistence::RecordUsage::yes, m_clock());
    } catch (...) {
        // The next start recovers it as stopped.
    }
}

void ChatController::letGo() {
    m_letGo = true;
    if (!isGenerating()) {
        deleteLater();
    }
}

void ChatController::endOperation() {
    setIsBusy(false);
    if (m_letGo && !isGenerating()) {
        deleteLater();
    }
}

template <class T>
void ChatController::assign(T &field, T value, void (ChatController::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void ChatController::setConversation(ConversationRecord value) {
    assign(m_conversation, std::move(value), &ChatController::conversationChanged);
}
void ChatController::setMessages(std::vector<MessageRecord> value) {
    assign(m_messages, std::move(value), &ChatController::messagesChanged);
}
void ChatController::setAttachments(Attachments value) {
    assign(m_attachments, std::move(value), &ChatController::attachmentsChanged);
}
void ChatController::setBranches(Branches value) {
    assign(m_branches, std::move(value), &ChatController::branchesChanged);
}
void ChatController::setStreamingID(std::optional<std::string> value) {
    if (!value) {
        clear(m_streamingID, &ChatController::streamingIDChanged);
        return;
    }
    assign(m_streamingID, std::move(value), &ChatController::streamingIDChanged);
}
void ChatController::setLiveText(std::string value) {
    assign(m_liveText, std::move(value), &ChatController::liveTextChanged);
}
void ChatController::setLiveReasoning(std::string value) {
    assign(m_liveReasoning, std::move(value), &ChatController::liveReasoningChanged);
}
void ChatController::setLiveStart(std::optional<core::MessageStart> value) {
    if (!value) {
        clear(m_liveStart, &ChatController::liveStartChanged);
        return;
    }
    assign(m_liveStart, std::move(value), &ChatController::liveStartChanged);
}
void ChatController::clearLive() {
    setLiveText({});
    setLiveReasoning({});
    clear(m_liveStart, &ChatController::liveStartChanged);
    clear(m_answerWait, &ChatController::answerWaitChanged);
}
void ChatController::setIsLoadingModel(bool value) {
    assign(m_isLoadingModel, value, &ChatController::isLoadingModelChanged);
}
void ChatController::setAnswerWait(std::optional<AnswerWait> value) {
    if (!value) {
        clear(m_answerWait, &ChatController::answerWaitChanged);
        return;
    }
    assign(m_answerWait, value, &ChatController::answerWaitChanged);
}
void ChatController::setLastPlan(std::optional<core::ContextBudget::Plan> value) {
    if (!value) {
        clear(m_lastPlan, &ChatController::lastPlanChanged);
        return;
    }
    assign(m_lastPlan, std::move(value), &ChatController::lastPlanChanged);
}
void ChatController::setNegotiationNotes(std::vector<std::string> value) {
    assign(m_negotiationNotes, std::move(value), &ChatController::negotiationNotesChanged);
}
void ChatController::appendNegotiationNote(std::string note) {
    m_negotiationNotes.push_back(std::move(note));
    Q_EMIT negotiationNotesChanged();
}
void ChatController::setBanner(std::optional<core::ZorvaError> banner) {
    if (!banner) {
        clear(m_banner, &ChatController::bannerChanged);
        return;
    }
    assign(m_banner, std::move(banner), &ChatController::bannerChanged);
}
void ChatController::setIsBusy(bool value) {
    assign(m_isBusy, value, &ChatController::isBusyChanged);
}
void ChatController::setStopRequested(bool value) {
    assign(m_stopRequested, value, &ChatController::stopRequestedChanged);
}
void ChatController::setHasEarlier(bool value) {
    assign(m_hasEarlier, value, &ChatController::hasEarlierChanged);
}
void ChatController::setProject(std::optional<ProjectRecord> project) {
    if (!project) {
        clear(m_project, &ChatController::projectChanged);
        return;
    }
    assign(m_project, std::move(project), &ChatController::projectChanged);
}
void ChatController::setIsSummarizing(bool value) {
    assign(m_isSummarizing, value, &ChatController::isSummarizingChanged);
}
void ChatController::setSummaryInUse(std::optional<core::ContextSummary> value) {
    if (!value) {
        clear(m_summaryInUse, &ChatController::summaryInUseChanged);
        return;
    }
    assign(m_summaryInUse, std::move(value), &ChatController::summaryInUseChanged);
}
void ChatController::setLastRoute(std::optional<core::RouteRecord> value) {
    if (!value) {
        clear(m_lastRoute, &ChatController::lastRouteChanged);
        return;
    }
    assign(m_lastRoute, std::move(value), &ChatController::lastRouteChanged);
}
void ChatController::setTask(std::unique_ptr<AnswerTask> value) {
    if (m_task == nullptr && value == nullptr) {
        return;
    }
    m_task = std::move(value);
    Q_EMIT taskChanged();
}

bool ChatController::begin() {
    if (m_isBusy || m_streamingID) {
        return false;
    }
    setIsBusy(true);
    setStopRequested(false);
    return true;
}

QFuture<void> ChatController::reload() {
    const Completion<void> done;
    m_tasks->run<WindowRead>(
        [read = ChatAccess::windowReader(*this)](std::stop_token) { return read(); },
        [this, done](JobResult<WindowRead> &result) {
            if (result.value) {
                ChatAccess::applyWindow(*this, std::move(*result.value));
            }
            done.finish();
        });
    return done.future();
}

QFuture<void> ChatController::loadEarlier() {
    m_window += windowStep;
    Q_EMIT windowChanged();
    return reload();
}

QFuture<void> ChatController::reloadProject() {
    setProject(std::nullopt);
    return reload();
}

QFuture<std::optional<core::ZorvaError>>
ChatController::update(std::function<void(ConversationRecord &)> change) {
    using Failure = std::optional<core::ZorvaError>;
    struct Outcome {
        Failure failure;
        std::optional<ConversationRecord> record;
    };
    const Completion<Failure> done;
    m_tasks->run<Outcome>(
        [store = m_store, id = m_conversation.id, at = m_clock(),
         change = std::move(change)](std::stop_token) {
            Outcome outcome;
            try {
                (void)persistence::updateConversation(*store, id, persistence::Touch::no, at,
                                                      change);
            } catch (...) {
                outcome.failure = core::ZorvaError::wrap(std::current_exception());
            }
            try {
                outcome.record = persistence::conversation(*store, id);
            } catch (...) {
                // A failed re-read leaves the published record as it was.
            }
            return outcome;
        },
        [this, done](JobResult<Outcome> &result) {
            Outcome &outcome = result.get();
            if (outcome.record) {
                setConversation(std::move(*outcome.record));
            }
            done.finish(std::move(outcome.failure));
        });
    return done.future();
}

void ChatController::stop() {
    setStopRequested(true);
    if (m_task != nullptr) {
        m_task->requestStop();
    }
}

std::optional<core::ModelInfo> ChatController::modelInfo() const {
    return info(m_library, m_conversation.model);
}

std::int64_t ChatController::effectiveWindow() const {
    const std::optional<core::ModelInfo> described = modelInfo();
    std::int64_t length =
        core::isLocal(m_conversation.model.provider) ? unknownLocalWindow : unknownCloudWindow;
    if (described && described->contextLength) {
        length = *described->contextLength;
    }
    if (m_conversation.contextWindowCap) {
        length = std::min(length, *m_conversation.contextWindowCap);
    }
    return length;
}

const std::string &ChatController::displayText(const MessageRecord &message) const {
    return message.id == m_streamingID ? m_liveText : message.completion.text;
}

const std::string &ChatController::displayReasoning(const MessageRecord &message) const {
    return message.id == m_streamingID ? m_liveReasoning : message.completion.reasoningSummary;
}

double ChatController::contextFraction() const {
    if (m_lastPlan) {
        return m_lastPlan->fraction();
    }
    std::int64_t tokens = core::TokenEstimator::estimate(m_conversation.systemPrompt);
    for (const MessageRecord &message : m_messages) {
        tokens += core::TokenEstimator::estimate(message.promptMessage());
    }
    const auto window = static_cast<double>(std::max<std::int64_t>(effectiveWindow(), 1));
    return std::min(static_cast<double>(tokens) / window, 1.0);
}

void ChatController::announce(const QString &text) {
    Q_EMIT announced(text);
    m_announcer->announce(text);
}

} // namespace zorva::ui
