#include "ZorvaUI/Chat/Sending/ChatSending.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/SQLite/Savepoint.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatWork.hpp"
#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace zorva::ui {

using persistence::MessageRecord;

namespace {

// What the job that begins an answer takes from the GUI thread.
struct AnswerStart {
    // What routing weighs that the GUI thread holds; absent when routing is manual.
    std::optional<RouteBasis> basis;
    persistence::ConversationRecord conversation;
    std::int64_t window = 0;
    std::optional<std::string> shownProject;
    core::Date at;
};

AnswerStart answerStart(const ChatController &c) {
    return AnswerStart{.basis = routingMode(c) == core::RoutingMode::manual
                                    ? std::nullopt
                                    : std::optional(routeBasis(c)),
                       .conversation = c.conversation(),
                       .window = c.window(),
                       .shownProject = c.project() ? std::optional(c.project()->id) : std::nullopt,
                       .at = c.clock()()};
}

// What readWindow() gives inside the caller's transaction once `appended` has gone in: `before`
// extended when windowWith() can, else the whole window read.
WindowRead windowAfter(persistence::Database &db, std::optional<WindowRead> before,
                       const MessageRecord &appended, const AnswerStart &start) {
    std::optional<WindowRead> extended;
    if (before) {
        extended = windowWith(db, std::move(*before), appended);
    }
    return extended ? std::move(*extended)
                    : readWindow(db, start.conversation.id, start.window, start.shownProject);
}

// The turn as stored, with the window that shows it.
struct StoredTurn {
    MessageRecord message;
    WindowRead window;
};

// The first step of a send or an edit: `write` stores the user's turn inside the caller's
// transaction, and the window that shows it is read there.
StoredTurn storeTurn(persistence::Database &db, const persistence::BlobDirectory &blobs,
                     const ChatController::TurnWrite &write, std::optional<WindowRead> before,
                     const AnswerStart &start) {
    MessageRecord written = write(db, blobs);
    WindowRead window = windowAfter(db, std::move(before), written, start);
    return StoredTurn{std::move(written), std::move(window)};
}

// Begins the chosen model's answer under the active leaf, under `id`, inside the caller's write
// transaction. The route goes in with the message; when that fails, the message alone, since a
// route that cannot be stored is ignored. Each try in a savepoint of its own.
MessageRecord beginMessage(persistence::Database &db, const persistence::BlobDirectory &blobs,
                           const std::string &id, const std::string &conversationID,
                           const Routed &chosen, core::Date at) {
    const auto begin = [&](const std::optional<core::RouteRecord> &route) {
        return persistence::inSavepoint(db, [&] {
            return persistence::beginAssistantMessage(db, blobs, id, conversationID, chosen.model,
                                                      std::nullopt, at, route);
        });
    };
    if (!chosen.decision) {
        return begin(std::nullopt);
    }
    try {
        return begin(chosen.decision->record);
    } catch (...) {
        if (!db.isInsideTransaction()) {
            throw;
        }
        return begin(std::nullopt);
    }
}

} // namespace

// An answer begun by beginAnswer(): the message, the decision that chose its model, and the
// path its first attempt prompts with, absent when it could not be read.
struct BegunAnswer {
    MessageRecord message;
    std::optional<core::RouteDecision> decision;
    std::optional<std::vector<MessageRecord>> promptPath;
};

namespace {

// The third step: begins the chosen model's answer under `id` inside the caller's transaction.
BegunAnswer beginAnswer(persistence::Database &db, const persistence::BlobDirectory &blobs,
                        const std::string &id, Routed chosen, const AnswerStart &start) {
    return BegunAnswer{.message =
                           beginMessage(db, blobs, id, start.conversation.id, chosen, start.at),
                       .decision = std::move(chosen.decision),
                       .promptPath = std::nullopt};
}

// The path the begun answer's prompt is made of, read once the answer is committed; absent
// when it cannot be read, and the attempt reads it itself.
std::optional<std::vector<MessageRecord>> promptPath(const persistence::ZorvaStore &store,
                                                     const std::string &conversationID) {
    try {
        return persistence::activePromptPath(store, conversationID);
    } catch (...) {
        return std::nullopt;
    }
}

// The window shown now as readWindow() gives it, for windowWith() to extend.
WindowRead shownWindow(const ChatController &c) {
    return WindowRead{.window = c.window(),
                      .conversation = c.conversation(),
                      .path = c.messages(),
                      .attachments = c.attachments(),
                      .branches = c.branches(),
                      .project = std::nullopt};
}

// Tells the caller whether the turn was taken.
void tell(const SendDecision &decided, bool taken) {
    if (decided) {
        decided(taken);
    }
}

} // namespace

void ChatController::refuse(const Completion<void> &done, core::ZorvaError error) {
    setBanner(std::move(error));
    endOperation();
    done.finish();
}

// The GUI thread's part of a stored turn: after a failure, the operation ends with the wrapped
// error, then `refused` runs; otherwise `taken` runs, the window read is assigned and
// `answer(message)` runs to its end, which ends the operation.
template <class Taken, class Answer>
auto ChatController::turnStep(const Completion<void> &done, Taken taken, Answer answer,
                              std::function<void()> refused) {
    return
        [this, done, taken = std::move(taken), answer = std::move(answer),
         refused = std::move(refused)](JobResult<MessageRecord> &r, const auto &reloaded) mutable {
            if (r.failure) {
                refuse(done, core::ZorvaError::wrap(r.failure));
                if (refused) {
                    refused();
                }
                return;
            }
            taken(*r.value);
            reloaded();
            afterFinish(answer(std::move(*r.value)), *this, [this, done] {
                endOperation();
                done.finish();
            });
        };
}

// The GUI thread's part of a begun answer: the banner after a failure (routing's too), else
// the window read and the answer run to its end with its route and prompt path, then `done`.
auto ChatController::answerStep(const Completion<void> &done) {
    return [this, done](JobResult<BegunAnswer> &r, const auto &reloaded) {
        if (r.failure) {
            setBanner(core::ZorvaError::wrap(r.failure));
            done.finish();
            return;
        }
        reloaded();
        BegunAnswer &begun = *r.value;
        afterFinish(run(begun.message, std::move(begun.decision), std::move(begun.promptPath)),
                    *this, [done] { done.finish(); });
    };
}

// The steps of every answer that send, edit-and-resend and generate begin, in one write
// transaction and one commit: storeTurn() (not for generate), decideRoute() over the window
// that shows the turn (for generate `before`, the window shown), beginAnswer() in a savepoint,
// so that one that fails leaves the turn stored and shows its error as the answer's. The GUI
// thread takes the turn's step (`turnApply`) while the same job reads the prompt's path, then
// the answer's (answerStep()), whose first attempt prompts with that path (run()).
void ChatController::startAnswer(const Completion<void> &done, std::optional<WindowRead> before,
                                 TurnWrite write, TurnApply turnApply) {
    onStore<bool>(
        [this, start = answerStart(*this), before = std::move(before), write = std::move(write),
         turnApply = std::move(turnApply),
         answerApply = answerStep(done)](const persistence::ZorvaStore &store) mutable {
            Observations observed;
            if (start.basis) {
                observed = observations(store, start.at);
            }
            JobResult<MessageRecord> turn;
            JobResult<BegunAnswer> answer;
            WindowRead turnWindow;
            WindowRead answerWindow;
            try {
                store.liveAnswers().begin(
                    core::UUID::random().uuidString(), [&](const std::string &answerID) {
                        store.write([&](persistence::Database &db) {
                            std::optional<MessageRecord> written;
                            if (write) {
                                StoredTurn stored =
                                    storeTurn(db, store.blobs(), write, std::move(before), start);
                                written = std::move(stored.message);
                                turnWindow = std::move(stored.window);
                            }
                            const WindowRead &shown = write ? turnWindow : *before;
                            try {
                                answer.value = beginAnswer(
                                    db, store.blobs(), answerID,
                                    decideRoute(start.basis, start.conversation, shown, observed),
                                    start);
                                answerWindow = windowAfter(
                                    db, write ? std::optional(turnWindow) : std::nullopt,
                                    answer.value->message, start);
                            } catch (...) {
                                if (!db.isInsideTransaction()) {
                                    throw;
                                }
                                answer.value.reset();
                                answer.failure = std::current_exception();
                            }
                            turn.value = std::move(written);
                        });
                        if (answer.failure) {
                            store.liveAnswers().erase(answerID);
                        }
                    });
            } catch (...) {
                turn.value.reset();
                turn.failure = std::current_exception();
            }
            if (write) {
                const bool stored = !turn.failure;
                post<MessageRecord>(std::move(turnApply), std::move(turn), std::move(turnWindow));
                if (!stored) {
                    return true;
                }
            } else if (turn.failure) {
                answer.value.reset();
                answer.failure = turn.failure;
            }
            // After the turn's step is posted, so that the turn shows while the path is read.
            if (answer.value) {
                answer.value->promptPath = promptPath(store, start.conversation.id);
            }
            post<BegunAnswer>(std::move(answerApply), std::move(answer), std::move(answerWindow));
            return true;
        },
        [](JobResult<bool> &) {});
}

// A user turn stored by `write` and answered: startAnswer() with the turn's step, which runs
// `taken` or, after a failure, `refused`. `before` is the window shown when the turn adds only
// itself to it.
template <class Taken>
void ChatController::storeAndAnswer(const Completion<void> &done, std::optional<WindowRead> before,
                                    TurnWrite write, Taken taken, std::function<void()> refused) {
    const Completion<void> answered;
    startAnswer(answered, std::move(before), std::move(write),
                turnStep(
                    done, std::move(taken),
                    [answered](const MessageRecord &) { return answered.future(); },
                    std::move(refused)));
}

QFuture<void> ChatController::send(std::string text,
                                   std::vector<persistence::AttachmentDraft> attachments,
                                   SendDecision decided) {
    const Completion<void> done;
    std::string trimmed(core::text::trimmed(text));
    if ((trimmed.empty() && attachments.empty()) || !begin()) {
        tell(decided, false);
        done.finish();
        return done.future();
    }
    std::optional<core::ZorvaError> unusable = availability(m_library, m_state.conversation.model);
    if (!unusable) {
        unusable = attachmentRefusal(*this, attachments);
    }
    if (unusable) {
        refuse(done, std::move(*unusable));
        tell(decided, false);
        return done.future();
    }
    // A turn without attachments adds only itself to the window: the window shown, extended,
    // spares reading the whole window again.
    std::optional<WindowRead> shown;
    if (attachments.empty()) {
        shown = shownWindow(*this);
    }
    storeAndAnswer(
        done, std::move(shown),
        [id = m_state.conversation.id, trimmed = std::move(trimmed),
         attachments = std::move(attachments),
         at = m_clock()](persistence::Database &db, const persistence::BlobDirectory &blobs) {
            MessageRecord message = persistence::appendUserMessage(db, blobs, id, trimmed,
                                                                   attachments, std::nullopt, at);
            try {
                (void)persistence::inSavepoint(
                    db, [&] { return persistence::autoTitleIfNeeded(db, id); });
            } catch (...) {
                if (!db.isInsideTransaction()) {
                    throw;
                }
            }
            return message;
        },
        [decided](const MessageRecord &) { tell(decided, true); },
        [decided] { tell(decided, false); });
    return done.future();
}

QFuture<void> ChatController::generate() {
    const Completion<void> done;
    startAnswer(done, shownWindow(*this), {}, {});
    return done.future();
}

QFuture<void> ChatController::editAndResend(std::string messageID, std::string newText,
                                            SendDecision decided) {
    const Completion<void> done;
    if (!begin()) {
        tell(decided, false);
        done.finish();
        return done.future();
    }
    storeAndAnswer(
        done, std::nullopt,
        [messageID = std::move(messageID), text = std::string(core::text::trimmed(newText)),
         at = m_clock()](persistence::Database &db, const persistence::BlobDirectory &blobs) {
            return persistence::editAndResend(db, blobs, messageID, text, {},
                                              persistence::KeepAttachments::yes, at);
        },
        [decided](const MessageRecord &) { tell(decided, true); },
        [decided] { tell(decided, false); });
    return done.future();
}

QFuture<void> ChatController::regenerate(std::string messageID,
                                         std::optional<core::ModelRef> model) {
    const Completion<void> done;
    if (!begin()) {
        done.finish();
        return done.future();
    }
    const core::ModelRef target = model.value_or(m_state.conversation.model);
    if (std::optional<core::ZorvaError> unusable = availability(m_library, target)) {
        refuse(done, std::move(*unusable));
        return done.future();
    }
    onStoreThenReload<MessageRecord>(
        [messageID = std::move(messageID), target,
         at = m_clock()](const persistence::ZorvaStore &store) {
            return persistence::regenerate(store, messageID, target, at);
        },
        turnStep(
            done, [](const MessageRecord &) {},
            [this](const MessageRecord &assistant) { return run(assistant, std::nullopt); }));
    return done.future();
}

QFuture<void> ChatController::retryLast() {
    if (isGenerating() || m_state.messages.empty()) {
        return Completion<void>::ready();
    }
    const MessageRecord &last = m_state.messages.back();
    if (last.role == core::PromptMessage::Role::assistant) {
        return regenerate(last.id, std::nullopt);
    }
    const Completion<void> done;
    if (!begin()) {
        done.finish();
        return done.future();
    }
    afterFinish(generate(), *this, [this, done] {
        endOperation();
        done.finish();
    });
    return done.future();
}

QFuture<void> ChatController::switchModel(core::ModelRef model) {
    if (model == m_state.conversation.model) {
        return Completion<void>::ready();
    }
    const std::optional<core::ContextSummary> &summary = m_state.conversation.contextSummary;
    const bool dropSummary =
        summary && core::isLocal(summary->model.provider) != core::isLocal(model.provider);
    const Completion<void> done;
    afterFinish(update([model, dropSummary](persistence::ConversationRecord &record) {
                    record.model = model;
                    if (dropSummary) {
                        record.contextSummary.reset();
                    }
                }),
                *this, [this, done, model] {
                    noteUsed(m_library, model);
                    {
                        const Batch batch(*this);
                        put(&ChatState::lastPlan, {}, Change::lastPlan);
                        put(&ChatState::negotiationNotes, {}, Change::negotiationNotes);
                        put(&ChatState::summaryInUse, {}, Change::summaryInUse);
                    }
                    done.finish();
                });
    return done.future();
}

std::optional<core::ZorvaError>
attachmentRefusal(const ChatController &c,
                  const std::vector<persistence::AttachmentDraft> &drafts) {
    const bool images = std::ranges::any_of(drafts, [](const persistence::AttachmentDraft &d) {
        return d.kind == persistence::AttachmentKind::image;
    });
    const std::optional<core::ModelInfo> info = c.modelInfo();
    if (!images || !info || info->capabilities.contains(core::Capability::vision)) {
        return std::nullopt;
    }
    return core::ZorvaError::unsupported(
        "This model cannot read images. Remove the images, or choose a model that can read them.");
}

bool wouldUpload(const ChatController &c, const std::vector<persistence::AttachmentDraft> &drafts) {
    return !drafts.empty() && !core::isLocal(c.conversation().model.provider);
}

} // namespace zorva::ui
