#pragma once

// The rule for every controller and screen (CONTRIBUTING.md, "Controllers and screens"):
// - The controller owns the work and one state value (a struct or variant) that views render;
//   a change is published as one signal saying what changed.
// - Views never start store or network work themselves; they call the controller.
// - Work runs on the application's runner through the controller's RunnerScope, with a stop
//   token; results come back as queued calls to the controller, dropped once it has gone, and
//   a step after a future goes through afterFinish().
// This controller does not hold one state value yet: its fields below still signal one by one.
//
// The controller of one open conversation: what the chat screen shows of it (the message
// window, the answer streaming into it, the latest request's plan and notes, the banner) and
// the operations that change it.
//
// This header is the small core: the observed fields in their fixed order, one change signal
// each (emitted only when the new value differs; loadEarlier() and an appended note always
// signal), construction, reload() and the values derived from the state. The operations of each
// area are free functions taking the controller, declared in the area's own header:
// Sending/ChatSending.hpp, Routing/ChatRouting.hpp, Finishing/ChatFinishing.hpp,
// Branches/ChatBranches.hpp.
//
// Everything runs on the GUI thread. An asynchronous operation returns at once with a QFuture
// finished on the GUI thread; each store, routing or stream wait runs as a job of the
// controller's scope on the application's runner, and the next step comes back as a queued call
// that reads the state again. The answer runs as a job of its own (task()) with a stop source
// of its own; stop() stops it, and a stopped answer is still saved because store calls never
// take that token.

#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"
#include "ZorvaCore/Budget/ContextBudget.hpp"
#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Router/ModelRouter.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QWidget;

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::local {
class LocalRuntimeMonitor;
} // namespace zorva::local

namespace zorva::ui {

class AnswerTask;
class ModelLibrary;
class Runner;
class RunnerScope;
struct ChatAccess;

class ChatController final : public QObject {
    Q_OBJECT

public:
    using Attachments = std::map<std::string, std::vector<persistence::AttachmentRecord>>;
    using Branches = std::map<std::string, persistence::BranchPosition>;
    using LocalContextLimit = ui::LocalContextLimit;
    using RoutingContextFunction = std::function<core::RoutingContext()>;
    // Called on the GUI thread with every answer that was saved.
    using OnFinished = std::function<void(const persistence::MessageRecord &)>;
    using Clock = ui::Clock;
    // Whether the user allows attachments to go to a cloud provider of this kind; GUI thread.
    using UploadConsent = ui::UploadConsent;

    // One attempt of an answer with one model, run on the answer's worker.
    using Attempt =
        std::function<AttemptResult(const AttemptInput &, AttemptSink &, std::stop_token)>;

    struct Options {
        // Every instant the controller records; the system clock by default.
        Clock clock;
        // No consent for any kind by default.
        UploadConsent uploadConsent;
        // ui::attempt by default.
        Attempt attempt;
    };

    static constexpr std::int64_t windowStep = 60;

    // Reads nothing: the creator awaits reload() next. Its jobs run on `runner`, which must
    // outlive it.
    ChatController(persistence::ConversationRecord conversation,
                   std::shared_ptr<persistence::ZorvaStore> store, ModelLibrary &library,
                   Runner &runner, core::InferenceOrchestrator orchestrator,
                   std::shared_ptr<local::LocalRuntimeMonitor> localMonitor,
                   LocalContextLimit localContextLimit, RoutingContextFunction routingContext,
                   OnFinished onFinished, Options options = {}, QObject *parent = nullptr);
    // Stops a running answer, waits for its worker and saves it as stopped with what arrived.
    ~ChatController() override;

    // The owner's way to drop the controller: deleted soon when no answer runs, else once the
    // answer (asked to stop by the owner) has been saved, so the GUI thread never waits for it.
    void letGo();

    // ---- Observed state, in this order ----
    [[nodiscard]] const persistence::ConversationRecord &conversation() const noexcept {
        return m_conversation;
    }
    // The last window() messages of the active path, root side first.
    [[nodiscard]] const std::vector<persistence::MessageRecord> &messages() const noexcept {
        return m_messages;
    }
    // The attachment rows of the whole conversation by message id.
    [[nodiscard]] const Attachments &attachments() const noexcept { return m_attachments; }
    // Every message that has siblings.
    [[nodiscard]] const Branches &branches() const noexcept { return m_branches; }
    [[nodiscard]] const std::optional<std::string> &streamingID() const noexcept {
        return m_streamingID;
    }
    [[nodiscard]] const std::string &liveText() const noexcept { return m_liveText; }
    [[nodiscard]] const std::string &liveReasoning() const noexcept { return m_liveReasoning; }
    [[nodiscard]] const std::optional<core::MessageStart> &liveStart() const noexcept {
        return m_liveStart;
    }
    [[nodiscard]] bool isLoadingModel() const noexcept { return m_isLoadingModel; }
    // The pause of the streaming answer before its next attempt, while one runs.
    [[nodiscard]] const std::optional<AnswerWait> &answerWait() const noexcept {
        return m_answerWait;
    }
    [[nodiscard]] const std::optional<core::ContextBudget::Plan> &lastPlan() const noexcept {
        return m_lastPlan;
    }
    [[nodiscard]] const std::vector<std::string> &negotiationNotes() const noexcept {
        return m_negotiationNotes;
    }
    [[nodiscard]] const std::optional<core::ZorvaError> &banner() const noexcept {
        return m_banner;
    }
    [[nodiscard]] bool isBusy() const noexcept { return m_isBusy; }
    [[nodiscard]] bool stopRequested() const noexcept { return m_stopRequested; }
    [[nodiscard]] std::int64_t window() const noexcept { return m_window; }
    [[nodiscard]] bool hasEarlier() const noexcept { return m_hasEarlier; }
    [[nodiscard]] const std::optional<persistence::ProjectRecord> &project() const noexcept {
        return m_project;
    }
    [[nodiscard]] bool isSummarizing() const noexcept { return m_isSummarizing; }
    [[nodiscard]] const std::optional<core::ContextSummary> &summaryInUse() const noexcept {
        return m_summaryInUse;
    }
    [[nodiscard]] const std::optional<core::RouteRecord> &lastRoute() const noexcept {
        return m_lastRoute;
    }
    [[nodiscard]] const std::shared_ptr<persistence::ZorvaStore> &store() const noexcept {
        return m_store;
    }
    [[nodiscard]] ModelLibrary &library() const noexcept { return m_library; }
    [[nodiscard]] const core::InferenceOrchestrator &orchestrator() const noexcept {
        return m_orchestrator;
    }
    // The running answer's worker; null between answers.
    [[nodiscard]] const AnswerTask *task() const noexcept { return m_task.get(); }
    [[nodiscard]] const OnFinished &onFinished() const noexcept { return m_onFinished; }
    [[nodiscard]] const std::shared_ptr<local::LocalRuntimeMonitor> &localMonitor() const noexcept {
        return m_localMonitor;
    }
    [[nodiscard]] const LocalContextLimit &localContextLimit() const noexcept {
        return m_localContextLimit;
    }
    [[nodiscard]] const RoutingContextFunction &routingContext() const noexcept {
        return m_routingContext;
    }
    [[nodiscard]] const Clock &clock() const noexcept { return m_clock; }
    [[nodiscard]] const UploadConsent &uploadConsent() const noexcept { return m_uploadConsent; }
    [[nodiscard]] const Attempt &attemptFunction() const noexcept { return m_attempt; }

    // The two fields written from outside: the banner dismissed, the project cleared.
    void setBanner(std::optional<core::ZorvaError> banner);
    void setProject(std::optional<persistence::ProjectRecord> project);

    // ---- Operations ----

    // Re-reads the conversation and, unless it is gone, the message window, the attachments,
    // the branch positions and the project. Never fails: a failed read leaves its field empty.
    QFuture<void> reload();
    // Shows 60 more of the earlier messages.
    QFuture<void> loadEarlier();
    // Reads the project again.
    QFuture<void> reloadProject();
    // Applies `change` to the stored conversation without touching its `updatedAt`, then
    // re-reads it either way. The result is the write's failure, absent when it was stored; a
    // failed write changes nothing stored.
    QFuture<std::optional<core::ZorvaError>>
    update(std::function<void(persistence::ConversationRecord &)> change);
    // Asks the running answer to stop; returns at once. The answer is saved as stopped.
    void stop();

    // ---- Derived values ----

    // The library's description of the conversation's model.
    [[nodiscard]] std::optional<core::ModelInfo> modelInfo() const;
    // The model's context length (4,096 on the device, 32,000 in the cloud when unknown),
    // lowered to the conversation's cap.
    [[nodiscard]] std::int64_t effectiveWindow() const;
    [[nodiscard]] bool isGenerating() const noexcept {
        return m_streamingID.has_value() || m_isBusy;
    }
    [[nodiscard]] const std::string &displayText(const persistence::MessageRecord &message) const;
    [[nodiscard]] const std::string &
    displayReasoning(const persistence::MessageRecord &message) const;
    // How full the context is, in 0...1: from the latest plan, else estimated over the window.
    [[nodiscard]] double contextFraction() const;

Q_SIGNALS:
    void conversationChanged();
    void messagesChanged();
    void attachmentsChanged();
    void branchesChanged();
    void streamingIDChanged();
    void liveTextChanged();
    void liveReasoningChanged();
    void liveStartChanged();
    void isLoadingModelChanged();
    void answerWaitChanged();
    void lastPlanChanged();
    void negotiationNotesChanged();
    void bannerChanged();
    void isBusyChanged();
    void stopRequestedChanged();
    void windowChanged();
    void hasEarlierChanged();
    void projectChanged();
    void isSummarizingChanged();
    void summaryInUseChanged();
    void lastRouteChanged();
    void taskChanged();
    // The sentence spoken to assistive technology when an answer ends.
    void announced(const QString &text);

private:
    friend struct ChatAccess;

    // The gate of every operation that produces an answer.
    [[nodiscard]] bool begin();

    template <class T>
    void assign(T &field, T value, void (ChatController::*changed)());

    void setConversation(persistence::ConversationRecord value);
    void setMessages(std::vector<persistence::MessageRecord> value);
    void setAttachments(Attachments value);
    void setBranches(Branches value);
    void setStreamingID(std::optional<std::string> value);
    void setLiveText(std::string value);
    void setLiveReasoning(std::string value);
    void setLiveStart(std::optional<core::MessageStart> value);
    // Empties the live text, reasoning, start and pause of the answer.
    void clearLive();
    // Resets an optional field, signalling when it was set.
    template <class T>
    void clear(std::optional<T> &field, void (ChatController::*changed)()) {
        if (field) {
            field.reset();
            Q_EMIT(this->*changed)();
        }
    }
    void setIsLoadingModel(bool value);
    void setAnswerWait(std::optional<AnswerWait> value);
    void setLastPlan(std::optional<core::ContextBudget::Plan> value);
    void setNegotiationNotes(std::vector<std::string> value);
    void appendNegotiationNote(std::string note);
    void setIsBusy(bool value);
    void setStopRequested(bool value);
    void setHasEarlier(bool value);
    void setIsSummarizing(bool value);
    void setSummaryInUse(std::optional<core::ContextSummary> value);
    void setLastRoute(std::optional<core::RouteRecord> value);
    void setTask(std::unique_ptr<AnswerTask> value);
    // Speaks the sentence through the design system's notification element.
    void announce(const QString &text);
    // Clears `isBusy` at the end of an operation; deleted when let go meanwhile.
    void endOperation();

    persistence::ConversationRecord m_conversation;
    std::vector<persistence::MessageRecord> m_messages;
    Attachments m_attachments;
    Branches m_branches;
    std::optional<std::string> m_streamingID;
    std::string m_liveText;
    std::string m_liveReasoning;
    std::optional<core::MessageStart> m_liveStart;
    bool m_isLoadingModel = false;
    std::optional<AnswerWait> m_answerWait;
    std::optional<core::ContextBudget::Plan> m_lastPlan;
    std::vector<std::string> m_negotiationNotes;
    std::optional<core::ZorvaError> m_banner;
    bool m_isBusy = false;
    bool m_stopRequested = false;
    std::int64_t m_window = windowStep;
    bool m_hasEarlier = false;
    std::optional<persistence::ProjectRecord> m_project;
    bool m_isSummarizing = false;
    std::optional<core::ContextSummary> m_summaryInUse;
    std::optional<core::RouteRecord> m_lastRoute;
    std::shared_ptr<persistence::ZorvaStore> m_store;
    ModelLibrary &m_library;
    core::InferenceOrchestrator m_orchestrator;
    std::unique_ptr<AnswerTask> m_task;
    OnFinished m_onFinished;
    std::shared_ptr<local::LocalRuntimeMonitor> m_localMonitor;
    LocalContextLimit m_localContextLimit;
    RoutingContextFunction m_routingContext;
    Clock m_clock;
    UploadConsent m_uploadConsent;
    Attempt m_attempt;

    bool m_letGo = false;
    // The hidden notification element announcements go through.
    std::unique_ptr<Announcer> m_announcer = std::make_unique<Announcer>(QStringLiteral("chat.announcement"));
    // Last, so store jobs are joined before anything they use goes.
    std::unique_ptr<RunnerScope> m_tasks;
};

} // namespace zorva::ui
