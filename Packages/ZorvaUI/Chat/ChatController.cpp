/*
 * Runs one open conversation for the chat screen: it holds the state views render, queues store
 * work on workers and assigns the results back on the GUI thread. Fields change through put() or
 * are marked by note(), and flush() sends the gathered flags as one signal once no batch is open.
 * Reads follow one path: windowReader() captures what is shown, a worker reads it, and
 * applyWindow() publishes it. An answer takes the gate in begin() and gives it back in
 * endOperation(), which also deletes a controller its owner has let go.
 */
#include "ZorvaUI/Chat/ChatController.hpp"

#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Export/ConversationExport.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/AnswerTask.hpp"
#include "ZorvaUI/Chat/ChatWork.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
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
// Chosen by provider in effectiveWindow(), and still subject to the conversation's cap.
constexpr std::int64_t unknownCloudWindow = 32000;
constexpr std::string_view damagedSentence =
    "This conversation is damaged: its messages link back to one another, so they cannot be "
    "shown. Your other conversations are not affected; you can delete this one from the list.";

} // namespace

ChatController::ChatController(
    ConversationRecord conversation, std::shared_ptr<persistence::ZorvaStore> store,
    ModelLibrary &library, Runner &runner, core::InferenceOrchestrator orchestrator,
    std::shared_ptr<local::LocalRuntimeMonitor> localMonitor, LocalContextLimit localContextLimit,
    RoutingContextFunction routingContext, OnFinished onFinished, Options options, QObject *parent)
    : QObject(parent)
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
    , m_tasks(std::make_unique<RunnerScope>(*this, runner)) {
    // Assigned directly rather than through put(): nothing can be connected to the signal yet, so
    // there is no change to publish.
    m_state.conversation = std::move(conversation);
}

ChatController::~ChatController() {
    // Read before the worker is reset, which would make the test false. Both parts are needed:
    // without a streaming id there is no stored message to complete.
    const bool answering = m_task != nullptr && m_state.streamingID;
    // Its job runs on the workers, which wait for it as they go: stopped first.
    m_task.reset();
    if (!answering) {
        return;
    }
    // The answer's result would come back to a controller that is gone: save what arrived.
    persistence::MessageCompletion completion;
    // The live fields hold what had reached the GUI thread, and the stored message is completed
    // from them.
    completion.text = m_state.liveText;
    completion.reasoningSummary = m_state.liveReasoning;
    completion.status = persistence::MessageStatus::stopped;
    completion.error = core::ZorvaError::cancelled();
    completion.stopReason = core::StopReason::cancelled;
    // Absent when the answer ended before its start arrived; the model and the server are then
    // saved as unknown.
    const std::optional<core::MessageStart> &start = m_state.liveStart;
    completion.reportedModel = start ? start->reportedModel : std::nullopt;
    completion.servedBy = start ? start->servedBy : std::nullopt;
    completion.route = m_state.lastRoute;
    // An exception leaving a destructor would end the program, so a failed save is swallowed here.
    try {
        // Written directly on this thread, not as a job, because a job's result is dropped with
        // the controller.
        persistence::finalizeAssistantMessage(*m_store, *m_state.streamingID, completion,
                                              persistence::RecordUsage::yes, m_clock());
    } catch (...) {
        // The next start recovers it as stopped.
    }
}

// Deletion waits while an answer streams or an operation is busy; endOperation() then picks up the
// flag. deleteLater() leaves the object alive until control is back in the event loop, so the
// caller may still be inside one of its methods.
void ChatController::letGo() {
    m_letGo = true;
    if (!isGenerating()) {
        deleteLater();
    }
}

void ChatController::endOperation() {
    put(&ChatState::isBusy, false, Change::isBusy);
    // Asked again after `isBusy` was cleared: publishing that change can run a slot that starts
    // another operation, and a message may still be streaming. Either one keeps the controller
    // alive.
    if (m_letGo && !isGenerating()) {
        deleteLater();
    }
}

// Flags add up in `m_pending` while batches are open. With two nested batches the count goes 2, 1,
// 0, and only the step to 0 emits, so inner methods may open their own batch freely.
void ChatController::note(Changes changes) {
    m_pending |= changes;
    if (m_batches == 0) {
        flush();
    }
}

void ChatController::flush() {
    if (m_pending) {
        // The pending set is emptied before the signal goes out, so a slot that changes the state
        // again gathers its own flags and does not repeat these.
        Q_EMIT changed(std::exchange(m_pending, {}));
    }
}

void ChatController::applyWindow(WindowRead read) {
    if (!read.conversation) {
        return;
    }
    // Views get one signal for the whole read and never see new messages beside old attachments or
    // branches.
    const Batch batch(*this);
    put(&ChatState::conversation, std::move(*read.conversation), Change::conversation);
    // Compared with the window the read was made for, which may differ from the one in the state
    // by now. With a window of 60 and a path of 75, the first 15 messages are dropped and
    // `hasEarlier` is set. std::cmp_greater keeps the signed window from being converted to
    // unsigned.
    const bool earlier = std::cmp_greater(read.path.size(), read.window);
    put(&ChatState::hasEarlier, earlier, Change::hasEarlier);
    if (earlier) {
        read.path.erase(read.path.begin(), read.path.end() - read.window);
    }
    put(&ChatState::messages, std::move(read.path), Change::messages);
    put(&ChatState::attachments, std::move(read.attachments), Change::attachments);
    put(&ChatState::branches, std::move(read.branches), Change::branches);
    // Only a damaged read touches the banner; a good one leaves a banner that is showing in place.
    if (read.damaged) {
        setBanner(core::ZorvaError::internalFailure(std::string(damagedSentence)));
    }
    // A read that carries no project leaves the shown one as it is.
    if (read.project) {
        setProject(std::move(*read.project));
    }
}

// Leaves `streamingID` alone. While it is still set, displayText() shows the emptied live text for
// that message, so the caller decides when the id goes.
void ChatController::clearLive() {
    const Batch batch(*this);
    put(&ChatState::liveText, {}, Change::liveText);
    put(&ChatState::liveReasoning, {}, Change::liveReasoning);
    put(&ChatState::liveStart, {}, Change::liveStart);
    put(&ChatState::answerWait, {}, Change::answerWait);
}

void ChatController::appendNegotiationNote(std::string note) {
    // Appending always changes the list, so put() and its comparison are skipped and the flag is
    // set by hand.
    m_state.negotiationNotes.push_back(std::move(note));
    // The parameter hides the method of the same name, hence `this->`.
    this->note(Change::negotiationNotes);
}

void ChatController::setBanner(std::optional<core::ZorvaError> banner) {
    put(&ChatState::banner, std::move(banner), Change::banner);
}

void ChatController::setProject(std::optional<ProjectRecord> project) {
    put(&ChatState::project, std::move(project), Change::project);
}

void ChatController::setTask(std::unique_ptr<AnswerTask> value) {
    m_task = std::move(value);
}

AnswerTask &ChatController::startTask() {
    setTask(std::make_unique<AnswerTask>(*m_tasks));
    return *m_task;
}

std::function<WindowRead()> ChatController::windowReader() const {
    // Everything is copied on the GUI thread, so the worker never touches `m_state`. Later changes
    // to the window or project are not seen; set them before calling this.
    return [store = m_store, id = m_state.conversation.id, window = m_state.window,
            shownProject = m_state.project ? std::optional(m_state.project->id) : std::nullopt] {
        return readWindow(*store, id, window, shownProject);
    };
}

// The test and the set happen in one GUI thread call, so two operations cannot both pass. A true
// result must be matched by endOperation(), or the gate stays shut.
bool ChatController::begin() {
    if (isGenerating()) {
        return false;
    }
    const Batch batch(*this);
    put(&ChatState::isBusy, true, Change::isBusy);
    // Clears a stop meant for an earlier answer, which would otherwise count against this one.
    put(&ChatState::stopRequested, false, Change::stopRequested);
    return true;
}

QFuture<void> ChatController::reload() {
    const Completion<void> done;
    // Kept in a list rather than finished by its own job, because a later reload may have to end
    // this one.
    m_reloadsEnding.emplace_back([done] { done.finish(); });
    m_tasks->run<WindowRead>([read = windowReader()](std::stop_token) { return read(); },
                             [this, queued = ++m_reloads](JobResult<WindowRead> &result) {
                                 // With reloads 1 and 2 queued, result 1 is ignored whenever it
                                 // arrives, and result 2 assigns its read and finishes both
                                 // futures.
                                 if (queued != m_reloads) {
                                     return;
                                 }
                                 // A failed job leaves the state as it was, yet the futures below
                                 // still finish.
                                 if (result.value) {
                                     applyWindow(std::move(*result.value));
                                 }
                                 // The list is swapped out first, so a reload started by one of
                                 // these ends joins a fresh list and not the one being walked.
                                 for (const auto &end : std::exchange(m_reloadsEnding, {})) {
                                     end();
                                 }
                             });
    return done.future();
}

QFuture<void> ChatController::loadEarlier() {
    // Raised before reload(), whose reader copies the window: 60 becomes 120, then the longer path
    // is read.
    m_state.window += windowStep;
    note(Change::window);
    return reload();
}

QFuture<void> ChatController::reloadProject() {
    // Cleared first so that the reader built by reload() carries no shown project id; in the other
    // order it would still hold the old one.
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
    // The time is taken here on the GUI thread, but `change` is called on the worker, so it must
    // not touch the controller's state.
    m_tasks->run<Outcome>(
        [store = m_store, id = m_state.conversation.id, at = m_clock(),
         change = std::move(change)](std::stop_token) {
            Outcome outcome;
            try {
                (void)persistence::updateConversation(*store, id, persistence::Touch::no, at,
                                                      change);
            } catch (...) {
                outcome.failure = core::ZorvaError::wrap(std::current_exception());
            }
            // A separate try, so the record is read even after a failed write. The future then
            // carries the write's error while the conversation shows what the store holds.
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
                put(&ChatState::conversation, std::move(*outcome.record), Change::conversation);
            }
            done.finish(std::move(outcome.failure));
        });
    return done.future();
}

QFuture<ChatController::SettingsLists> ChatController::settingsLists() {
    const Completion<SettingsLists> done;
    onStore<SettingsLists>(
        [](const persistence::ZorvaStore &store) {
            SettingsLists lists;
            try {
                lists.presets = persistence::presets(store);
            } catch (...) {
                // Offered lists turn failures into empty lists.
            }
            // Read apart from the presets, so a failure in one list does not empty the other.
            try {
                lists.projects = persistence::projects(store, persistence::ProjectFilter::active);
            } catch (...) {
                // Offered lists turn failures into empty lists.
            }
            return lists;
        },
        [done](JobResult<SettingsLists> &result) { done.finish(std::move(result.get())); });
    return done.future();
}

QFuture<ExportedFile> ChatController::exportConversation(persistence::ExportFormat format) {
    const Completion<ExportedFile> done;
    onStore<ExportedFile>(
        [id = m_state.conversation.id, title = m_state.conversation.title,
         names = persistence::TranscriptNames{displayName(library(), m_state.conversation.model),
                                              providerName(library(), m_state.conversation.model)},
         format](const persistence::ZorvaStore &store) {
            const bool json = format == persistence::ExportFormat::json;
            // The store's JSON is valid UTF-8 already: it is written as it came.
            const std::string document =
                json ? persistence::exportConversationJSON(store, id,
                                                           persistence::ActivePathOnly::no)
                     : persistence::exportConversationMarkdown(store, id, names);
            return ExportedFile::write(document, title.empty() ? "conversation" : title,
                                       json ? "json" : "md");
        },
        [done](JobResult<ExportedFile> &result) {
            // The value is present only without a failure, so this return must come before it is
            // read.
            if (result.failure) {
                done.fail(result.failure);
                return;
            }
            done.finish(std::move(*result.value));
        });
    return done.future();
}

void ChatController::stop() {
    // Set even when no worker exists yet, so a stop pressed while the answer is being prepared is
    // remembered until begin() clears it.
    put(&ChatState::stopRequested, true, Change::stopRequested);
    if (m_task != nullptr) {
        m_task->requestStop();
    }
}

std::optional<core::ModelInfo> ChatController::modelInfo() const {
    return info(m_library, m_state.conversation.model);
}

std::int64_t ChatController::effectiveWindow() const {
    const std::optional<core::ModelInfo> described = modelInfo();
    std::int64_t length = core::isLocal(m_state.conversation.model.provider) ? unknownLocalWindow
                                                                             : unknownCloudWindow;
    // A described model without a context length keeps the assumed one.
    if (described && described->contextLength) {
        length = *described->contextLength;
    }
    if (m_state.conversation.contextWindowCap) {
        // The cap only lowers: an undescribed cloud model capped at 8,000 gives 8,000, while a
        // local one capped at 8,192 stays at 4,096.
        length = std::min(length, *m_state.conversation.contextWindowCap);
    }
    return length;
}

// An empty `streamingID` equals no id, so the stored text is used between answers. The reference
// points into the state or into `message`; copy it to keep it past the next change.
const std::string &ChatController::displayText(const MessageRecord &message) const {
    return message.id == m_state.streamingID ? m_state.liveText : message.completion.text;
}

const std::string &ChatController::displayReasoning(const MessageRecord &message) const {
    return message.id == m_state.streamingID ? m_state.liveReasoning
                                             : message.completion.reasoningSummary;
}

double ChatController::contextFraction() const {
    if (m_state.lastPlan) {
        return m_state.lastPlan->fraction();
    }
    std::int64_t tokens = core::TokenEstimator::estimate(m_state.conversation.systemPrompt);
    // Only the loaded messages count, so the estimate can grow after loadEarlier().
    for (const MessageRecord &message : m_state.messages) {
        tokens += core::TokenEstimator::estimate(message.promptMessage());
    }
    // At least 1, so a cap of zero cannot cause a division by zero. Against a window of 4,096,
    // 2,048 tokens give 0.5 and 5,000 are held at 1.0.
    const auto window = static_cast<double>(std::max<std::int64_t>(effectiveWindow(), 1));
    return std::min(static_cast<double>(tokens) / window, 1.0);
}

} // namespace zorva::ui
