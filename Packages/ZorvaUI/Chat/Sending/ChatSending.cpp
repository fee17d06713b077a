#include "ZorvaUI/Chat/Sending/ChatSending.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatAccess.hpp"
#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/ModelLibrary/Support/Completion.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace zorva::ui {

using persistence::MessageRecord;

namespace {

// Ends an operation that stopped early with the error in the banner.
void refuse(ChatController &c, const Completion<void> &done, core::ZorvaError error) {
    ChatAccess::setBanner(c, std::move(error));
    ChatAccess::endOperation(c);
    done.finish();
}

// Stores one side of a turn on a worker and reads the window after it: `before` with the turn
// added when windowWith() can extend it, else the whole window. A failure ends the operation
// with the wrapped error, then runs `refused`; otherwise `taken` runs, the window is assigned
// and `answer(message)` runs to its end, which ends the operation. After a turn that was
// stored, `then` runs on the job's worker (onStoreThenRead).
template <class Write, class Taken, class Answer, class Then = ChatAccess::NoFollowUp>
void storeTurn(ChatController &c, const Completion<void> &done, std::optional<WindowRead> before,
               Write write, Taken taken, Answer answer, std::function<void()> refused = {},
               Then then = {}) {
    ChatAccess::onStoreThenRead<MessageRecord>(
        c, std::move(write),
        [before = std::move(before), read = ChatAccess::windowReader(c)](
            const persistence::ZorvaStore &store, const MessageRecord &turn) mutable {
            std::optional<WindowRead> extended;
            if (before) {
                extended = windowWith(store, std::move(*before), turn);
            }
            return extended ? std::move(*extended) : read();
        },
        [&c, done, taken = std::move(taken), answer = std::move(answer),
         refused = std::move(refused)](JobResult<MessageRecord> &r, const auto &reloaded) mutable {
            if (r.failure) {
                refuse(c, done, core::ZorvaError::wrap(r.failure));
                if (refused) {
                    refused();
                }
                return;
            }
            taken(*r.value);
            reloaded();
            ChatAccess::after(c, answer(std::move(*r.value)), [&c, done] {
                ChatAccess::endOperation(c);
                done.finish();
            });
        },
        std::move(then));
}

// A turn about to be routed: routing is not manual.
bool routes(const ChatController &c) {
    return routingMode(c) != core::RoutingMode::manual;
}

// Begins the chosen model's answer under the active leaf. The route goes in with the message,
// one commit instead of two; when that fails, the message alone, since a route that cannot be
// stored is ignored.
MessageRecord beginMessage(const persistence::ZorvaStore &store, const std::string &id,
                           const Routed &chosen, core::Date at) {
    if (!chosen.decision) {
        return persistence::beginAssistantMessage(store, id, chosen.model, std::nullopt, at);
    }
    try {
        return persistence::beginAssistantMessage(store, id, chosen.model, std::nullopt, at,
                                                  chosen.decision->record);
    } catch (...) {
        return persistence::beginAssistantMessage(store, id, chosen.model, std::nullopt, at);
    }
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

// Reads the prompt's path into `path` on a worker of its own, alongside the job that stores the
// turn and begins the answer rather than after it: the path read while the turn goes in, made
// the path through the turn once `stored` gives the turn (absent when it was not stored), else
// read again then.
void readPromptPath(ChatController &c, std::shared_future<std::optional<MessageRecord>> stored,
                    PathPromise path) {
    ChatAccess::onStore<bool>(
        c,
        [id = c.conversation().id, stored = std::move(stored),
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
                readPromptPath(store, id, path);
            }
            return true;
        },
        [](JobResult<bool> &) {});
}

// Hands `start` (a store-then-reload step) the two parts of the job that begins the answer:
// the write, which begins it with the model `choose(store)` gives when the job runs; on the GUI
// thread, the banner after a failure (choosing's too), else the window and the answer run to
// its end, its first attempt taking `promptPath`, then `done`. Returns what `start` does.
template <class Choose, class Start>
auto beginAnswer(ChatController &c, const Completion<void> &done, Choose choose,
                 PromptPathRead promptPath, Start start) {
    auto chosen = std::make_shared<Routed>(Routed{c.conversation().model, std::nullopt});
    return start(
        [id = c.conversation().id, chosen, choose = std::move(choose),
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) mutable {
            *chosen = choose(store);
            return beginMessage(store, id, *chosen, at);
        },
        [&c, done, chosen, promptPath](JobResult<MessageRecord> &r, const auto &reloaded) {
            if (r.failure) {
                ChatAccess::setBanner(c, core::ZorvaError::wrap(r.failure));
                done.finish();
                return;
            }
            reloaded();
            ChatAccess::after(c, run(c, *r.value, chosen->decision, promptPath),
                              [done] { done.finish(); });
        });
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

// Stores a user turn with storeTurn() and answers it. The turn's own store job goes on to begin
// the answer right after the turn, which spares the GUI thread a round trip between the two
// steps: with the conversation's model as that job read it, or routed over the turn's window
// and the observations read then. The answer's window is the turn's with the answer added.
template <class Write, class Taken>
void storeAndAnswer(ChatController &c, const Completion<void> &done,
                    std::optional<WindowRead> before, Write write, Taken taken,
                    std::function<void()> refused) {
    const Completion<void> answered;
    // The turn's window, which the begun answer's window extends.
    auto turnWindow = std::make_shared<WindowRead>();
    std::optional<RouteBasis> basis;
    if (routes(c)) {
        basis = routeBasis(c);
    }
    auto choose = [turnWindow, basis = std::move(basis), conversation = c.conversation(),
                   at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
        const persistence::ConversationRecord &shown =
            turnWindow->conversation ? *turnWindow->conversation : conversation;
        if (!basis) {
            return Routed{shown.model, std::nullopt};
        }
        const std::span<const MessageRecord> path(turnWindow->path);
        const std::size_t window =
            static_cast<std::size_t>(std::max<std::int64_t>(turnWindow->window, 0));
        return decideRoute(*basis, shown, path.last(std::min(path.size(), window)),
                           turnWindow->attachments, observations(store, at));
    };
    auto stored = std::make_shared<std::promise<std::optional<MessageRecord>>>();
    auto path = std::make_shared<std::promise<std::vector<MessageRecord>>>();
    auto begin =
        beginAnswer(c, answered, std::move(choose), path->get_future().share(),
                    [&c, turnWindow](auto beginning, auto apply) {
                        return ChatAccess::storeThenRead<MessageRecord>(
                            c, std::move(beginning),
                            [turnWindow, read = ChatAccess::windowReader(c)](
                                const persistence::ZorvaStore &store, const MessageRecord &begun) {
                                std::optional<WindowRead> extended =
                                    windowWith(store, std::move(*turnWindow), begun);
                                return extended ? std::move(*extended) : read();
                            },
                            std::move(apply));
                    });
    storeTurn(
        c, done, std::move(before),
        [write = std::move(write), stored](const persistence::ZorvaStore &store) mutable {
            try {
                MessageRecord message = write(store);
                stored->set_value(message);
                return message;
            } catch (...) {
                stored->set_value(std::nullopt);
                throw;
            }
        },
        std::move(taken), [answered](const MessageRecord &) { return answered.future(); },
        std::move(refused),
        [turnWindow, begin = std::move(begin)](const persistence::ZorvaStore &store,
                                               WindowRead shown) mutable {
            *turnWindow = std::move(shown);
            begin(store);
        });
    // After the turn's job, so that the job the answer waits on takes the first idle worker.
    readPromptPath(c, stored->get_future().share(), std::move(path));
}

// Tells the caller whether the turn was taken.
void tell(const SendDecision &decided, bool taken) {
    if (decided) {
        decided(taken);
    }
}

} // namespace

QFuture<void> send(ChatController &c, std::string text,
                   std::vector<persistence::AttachmentDraft> attachments, SendDecision decided) {
    const Completion<void> done;
    std::string trimmed(core::text::trimmed(text));
    if ((trimmed.empty() && attachments.empty()) || !ChatAccess::begin(c)) {
        tell(decided, false);
        done.finish();
        return done.future();
    }
    if (std::optional<core::ZorvaError> unusable =
            availability(c.library(), c.conversation().model)) {
        refuse(c, done, std::move(*unusable));
        tell(decided, false);
        return done.future();
    }
    // A turn without attachments adds only itself to the window: the window shown, extended,
    // spares reading the whole window again.
    std::optional<WindowRead> shown;
    if (attachments.empty()) {
        shown = shownWindow(c);
    }
    storeAndAnswer(
        c, done, std::move(shown),
        [id = c.conversation().id, trimmed = std::move(trimmed),
         attachments = std::move(attachments),
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
            MessageRecord message =
                persistence::appendUserMessage(store, id, trimmed, attachments, std::nullopt, at);
            try {
                (void)persistence::autoTitleIfNeeded(store, id);
            } catch (...) {
            }
            return message;
        },
        [decided](const MessageRecord &) { tell(decided, true); },
        [decided] { tell(decided, false); });
    return done.future();
}

QFuture<void> generate(ChatController &c) {
    const Completion<void> done;
    ChatAccess::after(c, route(c), [&c, done](QFuture<Routed> routed) {
        std::optional<Routed> routedTo;
        try {
            routedTo = routed.result();
        } catch (...) {
            ChatAccess::setBanner(c, core::ZorvaError::wrap(std::current_exception()));
            done.finish();
            return;
        }
        auto path = std::make_shared<std::promise<std::vector<MessageRecord>>>();
        beginAnswer(
            c, done,
            [chosen = std::move(*routedTo)](const persistence::ZorvaStore &) { return chosen; },
            path->get_future().share(),
            [&c](auto beginning, auto apply) {
                ChatAccess::onStoreThenReload<MessageRecord>(c, std::move(beginning),
                                                             std::move(apply));
            });
        ChatAccess::onStore<bool>(
            c,
            [id = c.conversation().id,
             path = std::move(path)](const persistence::ZorvaStore &store) {
                readPromptPath(store, id, path);
                return true;
            },
            [](JobResult<bool> &) {});
    });
    return done.future();
}

QFuture<void> editAndResend(ChatController &c, std::string messageID, std::string newText,
                            SendDecision decided) {
    const Completion<void> done;
    if (!ChatAccess::begin(c)) {
        tell(decided, false);
        done.finish();
        return done.future();
    }
    storeAndAnswer(
        c, done, std::nullopt,
        [messageID = std::move(messageID), text = std::string(core::text::trimmed(newText)),
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
            return persistence::editAndResend(store, messageID, text, {},
                                              persistence::KeepAttachments::yes, at);
        },
        [decided](const MessageRecord &) { tell(decided, true); },
        [decided] { tell(decided, false); });
    return done.future();
}

QFuture<void> regenerate(ChatController &c, std::string messageID,
                         std::optional<core::ModelRef> model) {
    const Completion<void> done;
    if (!ChatAccess::begin(c)) {
        done.finish();
        return done.future();
    }
    const core::ModelRef target = model.value_or(c.conversation().model);
    if (std::optional<core::ZorvaError> unusable = availability(c.library(), target)) {
        refuse(c, done, std::move(*unusable));
        return done.future();
    }
    storeTurn(
        c, done, std::nullopt,
        [messageID = std::move(messageID), target,
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
            return persistence::regenerate(store, messageID, target, at);
        },
        [](const MessageRecord &) {},
        [&c](const MessageRecord &assistant) { return run(c, assistant, std::nullopt); });
    return done.future();
}

QFuture<void> retryLast(ChatController &c) {
    if (c.streamingID() || c.isBusy() || c.messages().empty()) {
        return Completion<void>::ready();
    }
    const MessageRecord &last = c.messages().back();
    if (last.role == core::PromptMessage::Role::assistant) {
        return regenerate(c, last.id, std::nullopt);
    }
    const Completion<void> done;
    if (!ChatAccess::begin(c)) {
        done.finish();
        return done.future();
    }
    ChatAccess::after(c, generate(c), [&c, done] {
        ChatAccess::endOperation(c);
        done.finish();
    });
    return done.future();
}

QFuture<void> switchModel(ChatController &c, core::ModelRef model) {
    if (model == c.conversation().model) {
        return Completion<void>::ready();
    }
    const std::optional<core::ContextSummary> &summary = c.conversation().contextSummary;
    const bool dropSummary =
        summary && core::isLocal(summary->model.provider) != core::isLocal(model.provider);
    const Completion<void> done;
    ChatAccess::after(c, c.update([model, dropSummary](persistence::ConversationRecord &record) {
        record.model = model;
        if (dropSummary) {
            record.contextSummary.reset();
        }
    }),
                      [&c, done, model] {
                          noteUsed(c.library(), model);
                          ChatAccess::clearLastPlan(c);
                          ChatAccess::setNegotiationNotes(c, {});
                          ChatAccess::clearSummaryInUse(c);
                          done.finish();
                      });
    return done.future();
}

bool wouldUpload(const ChatController &c, const std::vector<persistence::AttachmentDraft> &drafts) {
    return !drafts.empty() && !core::isLocal(c.conversation().model.provider);
}

} // namespace zorva::ui
