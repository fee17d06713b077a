#pragma once

// The rule for every controller and screen (CONTRIBUTING.md, "Controllers and screens"):
// - The controller owns the work and one state value (a struct or variant) that views render;
//   a change is published as one signal saying what changed, only when a value differs.
// - Views never start store or network work themselves; they call the controller.
// - Work runs on the application's runner through the controller's RunnerScope, with a stop
//   token; results come back as queued calls to the controller, dropped once it has gone, and
//   a step after a future goes through afterFinish().
// - The operations are the controller's members, even where a folder of their own defines
//   them; helpers outside the class take the state they need. No widget of its own.
//
// The controller of one open conversation: its state (ChatState: the message window, the
// answer streaming into it, the latest request's plan and notes, the banner) and the operations
// that change it. The operations of each area are defined in the area's folder:
// Sending/ChatSending.cpp, Routing/ChatRouting.cpp, Finishing/ChatFinishing.cpp,
// Branches/ChatBranches.cpp; the work they share in ChatWork.hpp. An answer is one sequence of
// named steps: storeTurn, decideRoute and beginAnswer in one write transaction (startAnswer),
// then run, which streams it, and finish.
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
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"

#include <QFlags>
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

namespace zorva::persistence {
class BlobDirectory;
class Database;
class ZorvaStore;
struct MessageCompletion;
} // namespace zorva::persistence

namespace zorva::local {
class LocalRuntimeMonitor;
} // namespace zorva::local

namespace zorva::ui {

class AnswerTask;
class ExportedFile;
class ModelLibrary;
class Runner;
class RunnerScope;
struct BegunAnswer;
template <class T>
class Completion;
template <class T>
struct JobResult;

// Whether send() took the message (stored it) or refused it; called once on the GUI thread,
// before the answer starts.
using SendDecision = std::function<void(bool taken)>;
// The active path as a prompt reads it, read by the job that began the answer.
using PromptPath = std::optional<std::vector<persistence::MessageRecord>>;

// An answer whose final write failed: what was shown of it, kept on screen beside the shorter
// text the store holds.
struct UnsavedAnswer {
    std::string id;
    std::string text;
    std::string reasoning;
    friend bool operator==(const UnsavedAnswer &, const UnsavedAnswer &) = default;
};

// What the chat screen renders of one open conversation: the controller's one state value.
struct ChatState {
    using Attachments = std::map<std::string, std::vector<persistence::AttachmentRecord>>;
    using Branches = std::map<std::string, persistence::BranchPosition>;

    persistence::ConversationRecord conversation;
    // The last `window` messages of the active path, root side first.
    std::vector<persistence::MessageRecord> messages;
    // The attachment rows of the whole conversation by message id.
    Attachments attachments;
    // Every message that has siblings.
    Branches branches;
    std::optional<std::string> streamingID;
    std::string liveText;
    std::string liveReasoning;
    std::optional<core::MessageStart> liveStart;
    bool isLoadingModel = false;
    // The pause of the streaming answer before its next attempt, while one runs.
    std::optional<AnswerWait> answerWait;
    std::optional<core::ContextBudget::Plan> lastPlan;
    std::vector<std::string> negotiationNotes;
    std::optional<core::ZorvaError> banner;
    bool isBusy = false;
    bool stopRequested = false;
    std::int64_t window = 60;
    bool hasEarlier = false;
    std::optional<persistence::ProjectRecord> project;
    bool isSummarizing = false;
    std::optional<core::ContextSummary> summaryInUse;
    std::optional<core::RouteRecord> lastRoute;
    // The answer whose final write failed, shown as not saved until the controller goes.
    std::optional<UnsavedAnswer> unsaved;
};

class ChatController final : public QObject {
    Q_OBJECT

public:
    using Attachments = ChatState::Attachments;
    using Branches = ChatState::Branches;
    using LocalContextLimit = ui::LocalContextLimit;
    using RoutingContextFunction = std::function<core::RoutingContext()>;
    // Called on the GUI thread with every answer that was saved.
    using OnFinished = std::function<void(const persistence::MessageRecord &)>;
    using Clock = ui::Clock;
    // Whether the user allows attachments to go to a cloud provider of this kind; GUI thread.
    using UploadConsent = ui::UploadConsent;
    // Stores the user's side of a turn inside the answer's write transaction; on a worker.
    using TurnWrite = std::function<persistence::MessageRecord(persistence::Database &,
                                                               const persistence::BlobDirectory &)>;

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

    // What a change of the state touched: one flag per field of ChatState.
    enum class Change : std::uint32_t {
        conversation = 1U << 0U,
        messages = 1U << 1U,
        attachments = 1U << 2U,
        branches = 1U << 3U,
        streamingID = 1U << 4U,
        liveText = 1U << 5U,
        liveReasoning = 1U << 6U,
        liveStart = 1U << 7U,
        isLoadingModel = 1U << 8U,
        answerWait = 1U << 9U,
        lastPlan = 1U << 10U,
        negotiationNotes = 1U << 11U,
        banner = 1U << 12U,
        isBusy = 1U << 13U,
        stopRequested = 1U << 14U,
        window = 1U << 15U,
        hasEarlier = 1U << 16U,
        project = 1U << 17U,
        isSummarizing = 1U << 18U,
        summaryInUse = 1U << 19U,
        lastRoute = 1U << 20U,
        unsaved = 1U << 21U,
    };
    Q_DECLARE_FLAGS(Changes, Change)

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

    // ---- The state, and its fields as views read them ----
    [[nodiscard]] const ChatState &state() const noexcept { return m_state; }
    [[nodiscard]] const persistence::ConversationRecord &conversation() const noexcept {
        return m_state.conversation;
    }
    // The last window() messages of the active path, root side first.
    [[nodiscard]] const std::vector<persistence::MessageRecord> &messages() const noexcept {
        return m_state.messages;
    }
    // The attachment rows of the whole conversation by message id.
    [[nodiscard]] const Attachments &attachments() const noexcept { return m_state.attachments; }
    // Every message that has siblings.
    [[nodiscard]] const Branches &branches() const noexcept { return m_state.branches; }
    [[nodiscard]] const std::optional<std::string> &streamingID() const noexcept {
        return m_state.streamingID;
    }
    [[nodiscard]] const std::string &liveText() const noexcept { return m_state.liveText; }
    [[nodiscard]] const std::string &liveReasoning() const noexcept {
        return m_state.liveReasoning;
    }
    [[nodiscard]] const std::optional<core::MessageStart> &liveStart() const noexcept {
        return m_state.liveStart;
    }
    [[nodiscard]] bool isLoadingModel() const noexcept { return m_state.isLoadingModel; }
    // The pause of the streaming answer before its next attempt, while one runs.
    [[nodiscard]] const std::optional<AnswerWait> &answerWait() const noexcept {
        return m_state.answerWait;
    }
    [[nodiscard]] const std::optional<core::ContextBudget::Plan> &lastPlan() const noexcept {
        return m_state.lastPlan;
    }
    [[nodiscard]] const std::vector<std::string> &negotiationNotes() const noexcept {
        return m_state.negotiationNotes;
    }
    [[nodiscard]] const std::optional<UnsavedAnswer> &unsaved() const noexcept {
        return m_state.unsaved;
    }
    [[nodiscard]] const std::optional<core::ZorvaError> &banner() const noexcept {
        return m_state.banner;
    }
    [[nodiscard]] bool isBusy() const noexcept { return m_state.isBusy; }
    [[nodiscard]] bool stopRequested() const noexcept { return m_state.stopRequested; }
    [[nodiscard]] std::int64_t window() const noexcept { return m_state.window; }
    [[nodiscard]] bool hasEarlier() const noexcept { return m_state.hasEarlier; }
    [[nodiscard]] const std::optional<persistence::ProjectRecord> &project() const noexcept {
        return m_state.project;
    }
    [[nodiscard]] bool isSummarizing() const noexcept { return m_state.isSummarizing; }
    [[nodiscard]] const std::optional<core::ContextSummary> &summaryInUse() const noexcept {
        return m_state.summaryInUse;
    }
    [[nodiscard]] const std::optional<core::RouteRecord> &lastRoute() const noexcept {
        return m_state.lastRoute;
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

    // What the conversation's settings offer: the presets and the active projects.
    struct SettingsLists {
        std::vector<persistence::PresetRecord> presets;
        std::vector<persistence::ProjectSummary> projects;
    };
    // Reads the lists; one that cannot be read is empty. Never fails.
    QFuture<SettingsLists> settingsLists();
    // Writes the stored conversation (JSON: every branch; Markdown: the shown path) to a new
    // private file named after its title. Fails with the store's or the file's error.
    QFuture<ExportedFile> exportConversation(persistence::ExportFormat format);

    // ---- Answers (Sending/ChatSending.cpp, Routing/ChatRouting.cpp) ----
    // Each that answers passes the controller's gate, stores its side of the turn, reloads and
    // awaits the answer to its end; every failure lands in `banner` or in the stored answer.

    // Stores the trimmed text with the drafts under the active leaf and answers it. Nothing
    // happens for an empty text without drafts or while another operation runs; a model that
    // cannot be used now shows its error and stores nothing. `decided` learns which it was.
    QFuture<void> send(std::string text, std::vector<persistence::AttachmentDraft> attachments,
                       SendDecision decided = {});
    // Routes, begins the assistant message under the active leaf and answers it; `isBusy` is
    // the caller's.
    QFuture<void> generate();
    // A sibling of the user message with the trimmed new text (attachments kept), answered.
    // `decided` learns whether the edit was taken.
    QFuture<void> editAndResend(std::string messageID, std::string newText,
                                SendDecision decided = {});
    // A new sibling of the answer from `model` (the conversation's when absent) alone, not
    // routed.
    QFuture<void> regenerate(std::string messageID, std::optional<core::ModelRef> model);
    // Regenerates the last answer, or answers the last user message that has none.
    QFuture<void> retryLast();
    // The conversation's model from now on; a summary made on the other side of the device
    // boundary goes, and the latest request's plan, notes and summary are cleared. Not gated.
    QFuture<void> switchModel(core::ModelRef model);
    // Answers the assistant message the store has just created (streaming): finishes it at once
    // as stopped when a stop came first, else runs the fallback loop on a new answer worker.
    // The first attempt takes `promptPath` when given; without it each attempt reads the path.
    QFuture<void> run(const persistence::MessageRecord &assistant,
                      std::optional<core::RouteDecision> decision, PromptPath promptPath = {});

    // ---- Versions of a message (Branches/ChatBranches.cpp) ----
    // Each is one store write followed by a reload; switching and deleting do nothing while an
    // answer is prepared or streams, bookmarking is always allowed.

    // Shows the sibling `offset` places from the message (-1 the previous version, +1 the next)
    // and the newest continuation under it; nothing without such a sibling.
    QFuture<void> switchBranch(const std::string &messageID, std::int64_t offset);
    QFuture<void> toggleBookmark(std::string messageID);
    // Deletes the message and all messages under it.
    QFuture<void> deleteFrom(std::string messageID);

    // ---- Derived values ----

    // The library's description of the conversation's model.
    [[nodiscard]] std::optional<core::ModelInfo> modelInfo() const;
    // The model's context length (4,096 on the device, 32,000 in the cloud when unknown),
    // lowered to the conversation's cap.
    [[nodiscard]] std::int64_t effectiveWindow() const;
    [[nodiscard]] bool isGenerating() const noexcept {
        return m_state.streamingID.has_value() || m_state.isBusy;
    }
    [[nodiscard]] const std::string &displayText(const persistence::MessageRecord &message) const;
    [[nodiscard]] const std::string &
    displayReasoning(const persistence::MessageRecord &message) const;
    // How full the context is, in 0...1: from the latest plan, else estimated over the window.
    [[nodiscard]] double contextFraction() const;

Q_SIGNALS:
    // The state changed in `changes`, each of them to a different value; emitted once per
    // change, or once for a group of changes made together.
    void changed(zorva::ui::ChatController::Changes changes);
    // The sentence spoken to assistive technology when an answer ends; the chat tab speaks it.
    void announced(const QString &text);

private:
    // The attempt's state changes, posted here in the order they happen (Routing).
    class AnswerSink;
    // The fallback loop's state across its queued steps (Routing).
    struct AnswerLoop;
    // The tests' way to put an answer's state directly.
    friend struct ChatStateProbe;

    // Changes made while one is alive go out as one signal when the last one ends.
    class Batch {
    public:
        explicit Batch(ChatController &c)
            : m_c(c) {
            ++m_c.m_batches;
        }
        ~Batch() {
            if (--m_c.m_batches == 0) {
                m_c.flush();
            }
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        ChatController &m_c;
    };

    // The gate of every operation that produces an answer.
    [[nodiscard]] bool begin();

    // Sets one field of the state, publishing `change` when the value differs.
    template <class T>
    void put(T ChatState::*field, T value, Change change) {
        T &current = m_state.*field;
        if (current == value) {
            return;
        }
        current = std::move(value);
        note(change);
    }
    // Publishes `changes` now, or when the open batch ends.
    void note(Changes changes);
    void flush();

    // Assigns what reload() read; a read without the conversation changes nothing.
    void applyWindow(WindowRead read);
    // Empties the live text, reasoning, start and pause of the answer.
    void clearLive();
    void appendNegotiationNote(std::string note);
    void setTask(std::unique_ptr<AnswerTask> value);
    // Clears `isBusy` at the end of an operation; deleted when let go meanwhile.
    void endOperation();

    // ---- The work the operations share (ChatWork.hpp) ----
    // Runs `job(store)` on a worker and `apply(result)` on the GUI thread; dropped with the
    // controller.
    template <class T, class Job, class Apply>
    void onStore(Job job, Apply apply);
    // Reads what reload() reads, for the window and project shown now; runs on a worker.
    [[nodiscard]] std::function<WindowRead()> windowReader() const;
    // Posts `apply(result, reloaded)` to the GUI thread: calling `reloaded()` assigns `read`.
    // Any thread.
    template <class T, class Apply>
    void post(Apply apply, JobResult<T> result, WindowRead read);
    // Runs `write(store)` on a worker and, after a write that succeeded, `read(store, written)`
    // on that worker right after it, which spares a round trip through the GUI thread. Then
    // `apply(result, reloaded)` on the GUI thread: calling `reloaded()` assigns what was read
    // (nothing after a failed write).
    template <class T, class Write, class Read, class Apply>
    void onStoreThenRead(Write write, Read read, Apply apply);
    // onStoreThenRead() with the read of reload().
    template <class T, class Write, class Apply>
    void onStoreThenReload(Write write, Apply apply);
    // Makes the answer's worker; the previous one must have ended.
    AnswerTask &startTask();

    // ---- Sending ----
    // Ends an operation that stopped early with the error in the banner.
    void refuse(const Completion<void> &done, core::ZorvaError error);
    // The GUI thread's part of a stored turn and of a begun answer.
    using TurnApply =
        std::function<void(JobResult<persistence::MessageRecord> &, const std::function<void()> &)>;
    template <class Taken, class Answer>
    auto turnStep(const Completion<void> &done, Taken taken, Answer answer,
                  std::function<void()> refused = {});
    auto answerStep(const Completion<void> &done);
    // The named steps of an answer: storeTurn (when `write` is given), decideRoute and
    // beginAnswer in one write transaction, the prompt's path read after it, then turnApply
    // and answerStep on the GUI thread.
    void startAnswer(const Completion<void> &done, std::optional<WindowRead> before,
                     TurnWrite write, TurnApply turnApply);
    template <class Taken>
    void storeAndAnswer(const Completion<void> &done, std::optional<WindowRead> before,
                        TurnWrite write, Taken taken, std::function<void()> refused);

    // ---- Routing ----
    // Tries the candidates in order until an attempt ends in a way that allows no fallback,
    // then finishes the message with `route` as edited along the way.
    QFuture<void> perform(std::string assistantID, std::vector<core::ModelRef> candidates,
                          std::optional<core::RouteRecord> route, PromptPath promptPath = {});
    void step(std::shared_ptr<AnswerLoop> loop);
    // After a failed attempt that allows it: records the skip and moves to the next candidate.
    void moveOn(std::shared_ptr<AnswerLoop> loop, const core::ZorvaError &error,
                const std::optional<core::ModelInfo> &failedInfo);

    // ---- Finishing ----
    // Saves the streaming answer `id` and ends it. Never fails: a final write that fails twice
    // marks the interrupted answers stopped and shows the storage banner unless one is showing.
    QFuture<void> finish(std::string id, persistence::MessageCompletion completion,
                         core::ModelRef model);

    // ---- Versions ----
    // Runs the write on a worker, ignoring its failure, then reloads.
    template <class Write>
    QFuture<void> writeThenReload(Write write);

    ChatState m_state;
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

    Changes m_pending;
    int m_batches = 0;
    // The reloads queued so far; only the last one queued assigns what it read, since one queued
    // before it may deliver after it and would show an older store. The others end with it.
    std::uint64_t m_reloads = 0;
    std::vector<std::function<void()>> m_reloadsEnding;
    bool m_letGo = false;
    // Last, so store jobs are joined before anything they use goes.
    std::unique_ptr<RunnerScope> m_tasks;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::ChatController::Changes)
