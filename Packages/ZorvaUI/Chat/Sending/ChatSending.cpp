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
#include <future>
#include <map>
#include <memory>
#include <span>
#include <utility>

namespace zorva::ui {

using persistence::MessageRecord;

namespace {

// What routing weighs that the GUI thread holds, taken when an answer starts; absent when
// routing is manual.
std::optional<RouteBasis> routingBasis(const ChatController &c) {
    if (routingMode(c) == core::RoutingMode::manual) {
        return std::nullopt;
    }
    return routeBasis(c);
}

// The one routing step of every answer that is routed (send, edit and resend, generate), taken
// in the job that begins the answer: over the messages the answer follows, or the
// conversation's model without a basis.
Routed
routeAnswer(const std::optional<RouteBasis> &basis,
            const persistence::ConversationRecord &conversation,
            std::span<const MessageRecord> messages,
            const std::map<std::string, std::vector<persistence::AttachmentRecord>> &attachments,
            const Observations &observed) {
    if (!basis) {
        return Routed{conversation.model, std::nullopt};
    }
    return decideRoute(*basis, conversation, messages, attachments, observed);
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

// beginMessage() in a write transaction of its own, under an id live until it fails.
MessageRecord beginMessage(const persistence::ZorvaStore &store, const std::string &conversationID,
                           const Routed &chosen, core::Date at) {
    return store.liveAnswers().begin(core::UUID::random().uuidString(), [&](const std::string &id) {
        return store.write([&](persistence::Database &db) {
            return beginMessage(db, store.blobs(), id, conversationID, chosen, at);
        });
    });
}

using PathPromise = std::shared_ptr<std::promise<std::vector<MessageRecord>>>;

// Settles `path` with the prompt's path as the store holds it now.
void readPromptPath(const persistence::ZorvaStore &store, const std::string &conversationID,
                    const PathPromise &path) {
    try {
        path->set_value(persistence::activePromptPath(store, conversationID));
    } catch (...) {
        path->set_exception(std::current_exception());
    }
}

// Makes `path`, read while `turn` was being stored, the path through the turn: as it is when it
// ends with the turn, up to the turn's parent with the turn after it when it holds the parent.
// False when it holds neither: the tree changed meanwhile.
bool extendThrough(std::vector<MessageRecord> &path, const MessageRecord &turn) {
    if (!path.empty() && path.back().id == turn.id) {
        return true;
    }
    auto kept = path.begin();
    if (turn.parentID) {
        const auto parent =
            std::ranges::find(path.rbegin(), path.rend(), *turn.parentID, &MessageRecord::id);
        if (parent == path.rend()) {
            return false;
        }
        kept = parent.base();
    }
    path.erase(kept, path.end());
    path.push_back(turn);
    return true;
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

// What readWindow() gives inside the caller's transaction once `appended` has gone in: `before`
// extended when windowWith() can, else the whole window read.
WindowRead windowAfter(persistence::Database &db, std::optional<WindowRead> before,
                       const MessageRecord &appended, const std::string &conversationID,
                       std::int64_t window, const std::optional<std::string> &shownProject) {
    std::optional<WindowRead> extended;
    if (before) {
        extended = windowWith(db, std::move(*before), appended);
    }
    return extended ? std::move(*extended) : readWindow(db, conversationID, window, shownProject);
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

// The GUI thread's part of a begun answer: the banner after a failure (choosing's too), else
// the window read and the answer run to its end with the route `chosen` holds, its first
// attempt taking `promptPath`, then `done`.
auto ChatController::answerStep(const Completion<void> &done, std::shared_ptr<Routed> chosen,
                                PromptPathRead promptPath) {
    return [this, done, chosen = std::move(chosen),
            promptPath = std::move(promptPath)](JobResult<MessageRecord> &r, const auto &reloaded) {
        if (r.failure) {
            setBanner(core::ZorvaError::wrap(r.failure));
            done.finish();
            return;
        }
        reloaded();
        afterFinish(run(*r.value, chosen->decision, promptPath), *this, [done] { done.finish(); });
    };
}

// Reads the prompt's path into `path` on a worker of its own, alongside the job that stores the
// turn and begins the answer rather than after it: the path read while the turn goes in, made
// the path through the turn once `stored` gives the turn (absent when it was not stored), else
// read again then.
void ChatController::readPromptPath(std::shared_future<std::optional<MessageRecord>> stored,
                                    PathPromise path) {
    onStore<bool>(
        [id = m_state.conversation.id, stored = std::move(stored),
         path = std::move(path)](const persistence::ZorvaStore &store) {
            std::optional<std::vector<MessageRecord>> ahead;
            try {
                ahead = persistence::activePromptPath(store, id);
            } catch (...) {
                // Read again below.
            }
            const std::optional<MessageRecord> &turn = stored.get();
            if (!turn) {
                return false;
            }
            if (ahead && extendThrough(*ahead, *turn)) {
                path->set_value(std::move(*ahead));
            } else {
                ui::readPromptPath(store, id, path);
            }
            return true;
        },
        [](JobResult<bool> &) {});
}

// Stores a user turn with `write(db, blobs)` and begins its answer in the same write
// transaction, one commit for both: the answer with the conversation's model, or routed over
// the turn's window and the observations read before. The begin runs in a savepoint, so one
// that fails leaves the turn stored and shows its error as the answer's. The turn's window is
// read in the transaction before the begin, the answer's (the turn's with the answer added)
// after it; the GUI thread takes the turn's step, then the answer's, as turnStep() and
// answerStep() describe.
template <class Write, class Taken>
void ChatController::storeAndAnswer(const Completion<void> &done, std::optional<WindowRead> before,
                                    Write write, Taken taken, std::function<void()> refused) {
    const Completion<void> answered;
    std::optional<RouteBasis> basis = routingBasis(*this);
    const persistence::ConversationRecord &conversation = m_state.conversation;
    auto chosen = std::make_shared<Routed>(Routed{conversation.model, std::nullopt});
    auto stored = std::make_shared<std::promise<std::optional<MessageRecord>>>();
    auto path = std::make_shared<std::promise<std::vector<MessageRecord>>>();
    onStore<bool>(
        [this, write = std::move(write), before = std::move(before), basis = std::move(basis),
         conversation, window = m_state.window,
         shownProject = m_state.project ? std::optional(m_state.project->id) : std::nullopt,
         at = m_clock(), chosen, stored,
         turnApply = turnStep(
             done, std::move(taken),
             [answered](const MessageRecord &) { return answered.future(); }, std::move(refused)),
         answerApply = answerStep(answered, chosen, path->get_future().share())](
            const persistence::ZorvaStore &store) mutable {
            Observations observed;
            if (basis) {
                observed = observations(store, at);
            }
            JobResult<MessageRecord> turn;
            JobResult<MessageRecord> answer;
            WindowRead turnWindow;
            WindowRead answerWindow;
            const std::string &id = conversation.id;
            const auto begin = [&](persistence::Database &db, const std::string &answerID) {
                const persistence::ConversationRecord &shown =
                    turnWindow.conversation ? *turnWindow.conversation : conversation;
                const std::span<const MessageRecord> shownPath(turnWindow.path);
                const std::size_t count =
                    static_cast<std::size_t>(std::max<std::int64_t>(turnWindow.window, 0));
                *chosen =
                    routeAnswer(basis, shown, shownPath.last(std::min(shownPath.size(), count)),
                                turnWindow.attachments, observed);
                answer.value = beginMessage(db, store.blobs(), answerID, id, *chosen, at);
                answerWindow = windowAfter(db, turnWindow, *answer.value, id, window, shownProject);
            };
            try {
                store.liveAnswers().begin(
                    core::UUID::random().uuidString(), [&](const std::string &answerID) {
                        store.write([&](persistence::Database &db) {
                            MessageRecord written = write(db, store.blobs());
                            turnWindow = windowAfter(db, std::move(before), written, id, window,
                                                     shownProject);
                            try {
                                begin(db, answerID);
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
            stored->set_value(turn.value);
            const bool begun = !turn.failure;
            post<MessageRecord>(std::move(turnApply), std::move(turn), std::move(turnWindow));
            if (begun) {
                post<MessageRecord>(std::move(answerApply), std::move(answer),
                                    std::move(answerWindow));
            }
            return true;
        },
        [](JobResult<bool> &) {});
    // After the turn's job, so that the job the answer waits on takes the first idle worker.
    readPromptPath(stored->get_future().share(), std::move(path));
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
    std::optional<RouteBasis> basis = routingBasis(*this);
    std::vector<MessageRecord> shown;
    std::map<std::string, std::vector<persistence::AttachmentRecord>> attachments;
    if (basis) {
        shown = m_state.messages;
        attachments = m_state.attachments;
    }
    auto path = std::make_shared<std::promise<std::vector<MessageRecord>>>();
    auto chosen = std::make_shared<Routed>(Routed{m_state.conversation.model, std::nullopt});
    onStoreThenReload<MessageRecord>(
        [conversation = m_state.conversation, basis = std::move(basis), shown = std::move(shown),
         attachments = std::move(attachments), chosen,
         at = m_clock()](const persistence::ZorvaStore &store) {
            Observations observed;
            if (basis) {
                observed = observations(store, at);
            }
            *chosen = routeAnswer(basis, conversation, shown, attachments, observed);
            return beginMessage(store, conversation.id, *chosen, at);
        },
        answerStep(done, chosen, path->get_future().share()));
    onStore<bool>(
        [id = m_state.conversation.id,
         path = std::move(path)](const persistence::ZorvaStore &store) {
            ui::readPromptPath(store, id, path);
            return true;
        },
        [](JobResult<bool> &) {});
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
