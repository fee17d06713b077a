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

// Stores one side of a turn on a worker and reads the window after it; a turn to be `routed`
// reads the observations routing weighs in the same job, which spares routing a round trip. A
// failure ends the operation with the wrapped error, then runs `refused`; otherwise `taken` runs,
// the window is assigned and `answer(message, observed)` runs to its end, which ends the operation.
// After a turn that was stored, `then` runs on the job's worker (onStoreThenReload).
template <class Write, class Taken, class Answer, class Then = ChatAccess::NoFollowUp>
void storeTurn(ChatController &c, const Completion<void> &done, bool routed, Write write,
               Taken taken, Answer answer, std::function<void()> refused = {}, Then then = {}) {
    struct Turn {
        MessageRecord message;
        std::optional<Observations> observed;
    };
    ChatAccess::onStoreThenReload<Turn>(
        c,
        [write = std::move(write), routed,
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) mutable {
            Turn turn{write(store), std::nullopt};
            if (routed) {
                turn.observed = observations(store, at);
            }
            return turn;
        },
        [&c, done, taken = std::move(taken), answer = std::move(answer),
         refused = std::move(refused)](JobResult<Turn> &r, const auto &reloaded) mutable {
            if (r.failure) {
                refuse(c, done, core::ZorvaError::wrap(r.failure));
                if (refused) {
                    refused();
                }
                return;
            }
            taken(r.value->message);
            reloaded();
            ChatAccess::after(c, answer(std::move(r.value->message), std::move(r.value->observed)),
                              [&c, done] {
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

QFuture<void> routeAndRun(ChatController &c, std::optional<Observations> observed);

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

// Hands `start` (a store-then-reload step) the three parts of the job that begins the answer:
// the write, read when the job runs; on the GUI thread, the banner after a failure, else the
// window and the answer run to its end, then `done`; and the read of the prompt's path, which
// the first attempt takes, made while the GUI thread starts the answer. Returns what `start`
// does.
template <class Start>
auto beginAnswer(ChatController &c, const Completion<void> &done,
                 std::shared_ptr<const Routed> chosen, Start start) {
    auto pathRead = std::make_shared<std::promise<std::vector<MessageRecord>>>();
    PromptPathRead promptPath = pathRead->get_future().share();
    const std::string &id = c.conversation().id;
    return start(
        [id, chosen, at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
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
        },
        [id, pathRead](const persistence::ZorvaStore &store) {
            try {
                pathRead->set_value(persistence::activePromptPath(store, id));
            } catch (...) {
                pathRead->set_exception(std::current_exception());
            }
        });
}

// Stores a user turn with storeTurn() and answers it. A routed turn is routed once the turn is
// shown; a manual one is begun by the turn's own store job right after the turn, with the
// conversation's model as that job read it, which spares the GUI thread a round trip between
// the two steps, and the answer's window is the turn's with the answer added.
template <class Write, class Taken>
void storeAndAnswer(ChatController &c, const Completion<void> &done, Write write, Taken taken,
                    std::function<void()> refused) {
    if (routes(c)) {
        storeTurn(
            c, done, true, std::move(write), std::move(taken),
            [&c](MessageRecord, std::optional<Observations> observed) {
                return routeAndRun(c, std::move(observed));
            },
            std::move(refused));
        return;
    }
    const Completion<void> answered;
    auto chosen = std::make_shared<Routed>(Routed{c.conversation().model, std::nullopt});
    // The turn's window, which the begun answer's window extends.
    auto turnWindow = std::make_shared<WindowRead>();
    auto begin =
        beginAnswer(c, answered, chosen, [&c, turnWindow](auto beginning, auto apply, auto then) {
            return ChatAccess::storeThenRead<MessageRecord>(
                c, std::move(beginning),
                [turnWindow, read = ChatAccess::windowReader(c)](
                    const persistence::ZorvaStore &store, const MessageRecord &begun) {
                    std::optional<WindowRead> extended =
                        windowWith(store, std::move(*turnWindow), begun);
                    return extended ? std::move(*extended) : read();
                },
                std::move(apply), std::move(then));
        });
    storeTurn(
        c, done, false, std::move(write), std::move(taken),
        [answered](MessageRecord, std::optional<Observations>) { return answered.future(); },
        std::move(refused),
        [chosen, turnWindow, begin = std::move(begin)](const persistence::ZorvaStore &store,
                                                       WindowRead shown) mutable {
            if (shown.conversation) {
                chosen->model = shown.conversation->model;
            }
            *turnWindow = std::move(shown);
            begin(store);
        });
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
    storeAndAnswer(
        c, done,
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
    return routeAndRun(c, std::nullopt);
}

namespace {

// generate(), with the observations routing weighs when they were read already.
QFuture<void> routeAndRun(ChatController &c, std::optional<Observations> observed) {
    const Completion<void> done;
    ChatAccess::after(c, route(c, std::move(observed)), [&c, done](QFuture<Routed> routed) {
        std::optional<Routed> routedTo;
        try {
            routedTo = routed.result();
        } catch (...) {
            ChatAccess::setBanner(c, core::ZorvaError::wrap(std::current_exception()));
            done.finish();
            return;
        }
        beginAnswer(c, done, std::make_shared<const Routed>(std::move(*routedTo)),
                    [&c](auto beginning, auto apply, auto then) {
                        ChatAccess::onStoreThenReload<MessageRecord>(
                            c, std::move(beginning), std::move(apply), std::move(then));
                    });
    });
    return done.future();
}

} // namespace

QFuture<void> editAndResend(ChatController &c, std::string messageID, std::string newText,
                            SendDecision decided) {
    const Completion<void> done;
    if (!ChatAccess::begin(c)) {
        tell(decided, false);
        done.finish();
        return done.future();
    }
    storeAndAnswer(
        c, done,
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
        c, done, false,
        [messageID = std::move(messageID), target,
         at = ChatAccess::now(c)](const persistence::ZorvaStore &store) {
            return persistence::regenerate(store, messageID, target, at);
        },
        [](const MessageRecord &) {},
        [&c](MessageRecord assistant, std::optional<Observations>) {
            return run(c, assistant, std::nullopt);
        });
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
