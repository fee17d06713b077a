// The chat controller's operations whose answers do not matter here: regenerating, retrying,
// editing, switching models, branches, bookmarks, deletion, and finishing (its repair, notes
// and announcements). Answers come from a scripted attempt through the controller's seam.
#include "ChatChanges.hpp"
#include "ChatTestSupport.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaUI/Chat/Finishing/ChatFinishing.hpp"
#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"
#include "ZorvaUI/Chat/Sending/ChatSending.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <QSignalSpy>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <utility>

namespace zorva::ui {
namespace {
namespace chatOperationTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using persistence::MessageCompletion;
using persistence::MessageRecord;
using persistence::MessageStatus;
using testing::await;

// The fixture puts only tiny and small into the library, so tests that let an attempt run use
// those two. cloud appears only where a conversation's model and its summary are switched, with
// nothing sent.
const ModelRef tiny(ProviderKind::mlx, "tiny");
const ModelRef small(ProviderKind::mlx, "small");
const ModelRef cloud(ProviderKind::openAI, "gpt-test");

// What the scripted attempt answers, and the models it was asked with.
struct Script {
    // Guards asked while an attempt appends to it on the worker. Tests read asked without the
    // lock, which holds up only because they first await the operation that ran the attempt.
    std::mutex mutex;
    std::vector<ModelRef> asked;
    std::string text = "Answer";
    // Run on the worker before the attempt returns.
    std::function<void(const AttemptInput &)> before;
};

// Stands in for a whole provider call: it notes the model, runs the hook, then returns a finished
// outcome. Nothing goes through the attempt's sink, so the text reaches the controller only with
// the returned result and never as live text.
AttemptResult answerWith(Script &script, const AttemptInput &in) {
    {
        // The inner scope releases the lock before the hook runs, because a hook may block for a
        // long time; one test's hook waits there until the GUI thread has done its part.
        std::lock_guard lock(script.mutex);
        script.asked.push_back(in.model);
    }
    if (script.before) {
        script.before(in);
    }
    // One text delta and one end of turn are enough for a complete answer. The completion is then
    // derived from that outcome rather than filled in by hand, so its text and status agree with
    // the events.
    core::GenerationOutcome outcome;
    outcome.apply(core::StreamEvent::textDelta(script.text), in.clock());
    outcome.apply(core::StreamEvent::messageCompleted(core::StopReason::endOfTurn), in.clock());
    return AttemptResult{outcome,
                         MessageCompletion::fromOutcome(outcome, core::CostEstimate::unavailable)};
}

class ChatOperations : public testing::ChatTest {
protected:
    void SetUp() override {
        // Sending and regenerating need a model the library knows. With these two registered, a
        // test can name any other local model, such as "missing", to get the refusal for an
        // unusable one.
        core::ModelInfo first = testing::model(ProviderKind::mlx, "tiny");
        core::ModelInfo second = testing::model(ProviderKind::mlx, "small");
        library->setLocalModels({first, second});
    }

    // Opens a controller whose attempts run the shared script and returns it with its messages
    // already loaded. Another call in the same test replaces the announcements spy, so the spy
    // counts only for the controller opened last.
    ChatController &openScripted(const persistence::ConversationRecord &conversation) {
        ChatController::Options options;
        // The lambda holds its own shared pointer to the script, so the script lives as long as
        // the controller's options do. It is still the same object the fixture holds, so a hook
        // set after opening takes effect on the next attempt.
        options.attempt = [s = script](const AttemptInput &in, AttemptSink &, std::stop_token) {
            return answerWith(*s, in);
        };
        ChatController &c = open(conversation, std::move(options));
        announcements = std::make_unique<QSignalSpy>(&c, &ChatController::announced);
        await(c.reload());
        return c;
    }

    // The controller shows what reload() would read now.
    void expectShowsARead(const ChatController &c) {
        // Reads with the window size the controller has now, so both sides cover the same span.
        // The read may return more messages than the window holds, and that surplus is how it
        // tells that earlier ones exist.
        WindowRead read = readWindow(*store, c.conversation().id, c.window(), std::nullopt);
        ASSERT_TRUE(read.conversation);
        EXPECT_EQ(c.conversation(), *read.conversation);
        const bool earlier = std::cmp_greater(read.path.size(), read.window);
        EXPECT_EQ(c.hasEarlier(), earlier);
        if (earlier) {
            // Drops the surplus from the front, since the window is the newest end of the path.
            // With a window of 60 and a path of 61, for example, one message goes and hasEarlier()
            // must be true.
            read.path.erase(read.path.begin(), read.path.end() - read.window);
        }
        EXPECT_EQ(c.messages(), read.path);
        EXPECT_EQ(c.attachments(), read.attachments);
        EXPECT_EQ(c.branches(), read.branches);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<QSignalSpy> announcements;
};

// A regenerated answer becomes a sibling under the same question. The path therefore stays at two
// messages while the branch count rises to 2, and the other model is recorded on the new answer
// only, not on the conversation.
TEST_F(ChatOperations, RegenerateWithAnotherModelAddsASiblingAndKeepsTheConversationModel) {
    ChatController &c = openScripted(newConversation(tiny));
    await(c.send("Question", {}));
    const std::string first = c.messages().back().id;
    await(c.regenerate(first, small));
    ASSERT_EQ(c.messages().size(), 2U);
    const MessageRecord &again = c.messages().back();
    EXPECT_NE(again.id, first);
    EXPECT_EQ(again.model, small);
    EXPECT_EQ(again.completion.text, "Answer");
    EXPECT_EQ(c.conversation().model, tiny);
    EXPECT_FALSE(c.lastRoute());
    ASSERT_EQ(c.branches().count(again.id), 1U);
    EXPECT_EQ(c.branches().at(again.id).count, 2);
    EXPECT_EQ(script->asked, (std::vector<ModelRef>{tiny, small}));

    // An unusable model stores nothing.
    await(c.regenerate(again.id, ModelRef(ProviderKind::mlx, "missing")));
    // The refusal comes before anything is written: the banner carries a local error and the
    // branch count is still 2.
    ASSERT_TRUE(c.banner());
    EXPECT_EQ(c.banner()->errorCase(), ZorvaError::Case::local);
    EXPECT_EQ(c.branches().at(again.id).count, 2);
    // Regenerating a user message fails in the store.
    await(c.regenerate(c.messages().front().id, std::nullopt));
    EXPECT_EQ(c.banner()->errorCase(), ZorvaError::Case::internalFailure);
    EXPECT_FALSE(c.isBusy());
}

// Covers both ends a path can have. When it ends in a question, retrying answers it and adds a
// message; when it ends in an answer, retrying adds a sibling and the path keeps its length.
TEST_F(ChatOperations, RetryLastRegeneratesAnAnswerOrAnswersAQuestion) {
    ChatController &c = openScripted(newConversation(tiny));
    (void)persistence::appendUserMessage(*store, c.conversation().id, "Unanswered", {},
                                         std::nullopt, clock.now());
    // The question was written straight to the store, so the controller has to read again before
    // retryLast() can see it as the last message.
    await(c.reload());
    await(c.retryLast());
    ASSERT_EQ(c.messages().size(), 2U);
    EXPECT_EQ(c.messages().back().role, core::PromptMessage::Role::assistant);
    const std::string answered = c.messages().back().id;
    await(c.retryLast());
    ASSERT_EQ(c.messages().size(), 2U);
    EXPECT_NE(c.messages().back().id, answered);
    // The replaced answer is no longer shown, yet its id still has a branch entry, because
    // siblings off the path are keyed as well.
    EXPECT_EQ(c.branches().at(answered).count, 2);
    EXPECT_EQ(script->asked.size(), 2U);
    EXPECT_FALSE(c.isBusy());
}

TEST_F(ChatOperations, EditAndResendAnswersTheEditedCopy) {
    ChatController &c = openScripted(newConversation(tiny));
    await(c.send("First", {}));
    const std::string question = c.messages().front().id;
    // Siblings are ordered by creation time. Without this step the edited copy could share the
    // original's time, and its position as the second sibling, index 1, would not be certain.
    clock.advance();
    await(c.editAndResend(question, "  Second  "));
    ASSERT_EQ(c.messages().size(), 2U);
    // The text is trimmed before it is stored: "  Second  " becomes "Second".
    EXPECT_EQ(c.messages().front().completion.text, "Second");
    EXPECT_EQ(c.branches().at(c.messages().front().id).index, 1);
    EXPECT_EQ(c.messages().back().completion.text, "Answer");

    // Only a user message can be edited.
    await(c.editAndResend(c.messages().back().id, "x"));
    ASSERT_TRUE(c.banner());
    EXPECT_FALSE(c.isBusy());
}

// Records the order in which changes are announced: the question alone ("u"), then the answer's
// row beside it ("ua"), and only then the streaming id. A view that reacts to the id can thus rely
// on finding its message already last in the list.
TEST_F(ChatOperations, ATurnShowsBeforeItsAnswerBegins) {
    ChatController &c = openScripted(newConversation(tiny));
    std::vector<std::string> seen;
    testing::onChange(c, ChatController::Change::messages, &c, [&] {
        std::string roles;
        for (const MessageRecord &m : c.messages()) {
            roles += m.role == core::PromptMessage::Role::user ? "u" : "a";
        }
        seen.push_back(roles);
    });
    testing::onChange(c, ChatController::Change::streamingID, &c, [&] {
        if (c.streamingID()) {
            const bool last = !c.messages().empty() && c.messages().back().id == *c.streamingID();
            seen.push_back(last ? "streaming last" : "other");
        }
    });
    await(c.send("Question", {}));
    // Finishing the answer may announce further changes, so only the first three entries are
    // compared.
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"u", "ua", "streaming last"}));
}

// Compares the controller with a fresh read at the very moment the streaming id appears, not after
// the answer is done, when a later reload could hide a wrong window. Sending, editing and routed
// sending are each tried on a path of 70 messages.
TEST_F(ChatOperations, ABegunAnswerShowsTheWindowAReadGives) {
    struct Case {
        const char *name;
        bool edit;
        std::optional<core::RoutingMode> mode;
    };
    for (const Case &k : {Case{"send", false, std::nullopt}, Case{"edit", true, std::nullopt},
                          Case{"routed send", false, core::RoutingMode::balanced}}) {
        SCOPED_TRACE(k.name);
        const bool edit = k.edit;
        auto conversation = newConversation(tiny);
        addMessages(conversation, 70);
        conversation = persistence::updateConversation(
            *store, conversation.id, persistence::Touch::no, clock.now(),
            [&](persistence::ConversationRecord &r) { r.routingMode = k.mode; });
        ChatController &c = openScripted(conversation);
        // The last message is the one edited, so addMessages() has to leave a user message at the
        // end here.
        const std::string edited = c.messages().back().id;
        int checked = 0;
        testing::onChange(c, ChatController::Change::streamingID, &c, [&] {
            // The same change is announced when the id is cleared at the end; that one is skipped.
            if (!c.streamingID()) {
                return;
            }
            ++checked;
            expectShowsARead(c);
        });
        clock.advance();
        if (edit) {
            await(c.editAndResend(edited, "Edited"));
        } else {
            await(c.send("Question", {}));
        }
        // Without this count the test would pass even if the callback had never run.
        EXPECT_EQ(checked, 1);
        // The second message from the end is the turn's question. An edited one has the original
        // as its sibling and so a branch entry; a newly sent one has no sibling and no entry.
        EXPECT_EQ(c.branches().count(c.messages().end()[-2].id), edit ? 1U : 0U);
    }
}

// The first attempt takes the path read while the answer began: the whole active path through
// the new turn, beyond the window too, never the path from before the turn.
TEST_F(ChatOperations, TheFirstAttemptTakesThePathThroughTheTurn) {
    struct Case {
        const char *name;
        std::optional<core::RoutingMode> mode;
        bool edit;
        bool retry;
        int messages;
        std::size_t sent;
    };
    // The last number is the prompt's length without the answer. A send adds one message to 70,
    // giving 71. An edit swaps the last for its copy, so 70 stays 70 and 1 stays 1. The retry case
    // stores its extra question beforehand, which also gives 71.
    for (const Case &k : {Case{"manual send", std::nullopt, false, false, 70, 71},
                          Case{"manual edit", std::nullopt, true, false, 70, 70},
                          Case{"edit of the first message", std::nullopt, true, false, 1, 1},
                          Case{"routed send", core::RoutingMode::balanced, false, false, 70, 71},
                          Case{"retry", core::RoutingMode::balanced, false, true, 70, 71}}) {
        SCOPED_TRACE(k.name);
        auto conversation = newConversation(tiny);
        addMessages(conversation, k.messages);
        conversation = persistence::updateConversation(
            *store, conversation.id, persistence::Touch::no, clock.now(),
            [&](persistence::ConversationRecord &r) { r.routingMode = k.mode; });
        if (k.retry) {
            (void)persistence::appendUserMessage(*store, conversation.id, "Unanswered", {},
                                                 std::nullopt, clock.now());
        }
        ChatController &c = openScripted(conversation);
        std::vector<std::string> taken;
        std::vector<std::string> stored;
        // The hook captures this pass's locals by reference, so it must be cleared before they go
        // out of scope. It is set after opening, which works because the controller shares the
        // script.
        script->before = [&](const AttemptInput &in) {
            ASSERT_TRUE(in.promptPath.has_value());
            // Each message as a prompt sees it.
            const auto seen = [&](const std::vector<MessageRecord> &path) {
                std::vector<std::string> out;
                for (const MessageRecord &m : path) {
                    // The answer under way may already be on either path. Leaving it out of both
                    // keeps the comparison, and the count, to what the model is asked with.
                    if (m.id != in.assistantID) {
                        out.push_back(fmt::format("{} {} {}", m.id, core::rawValue(m.role),
                                                  m.completion.text));
                    }
                }
                return out;
            };
            // Both lists are taken inside the attempt, so the path handed over is compared with
            // the store as it stands while the answer runs, before the final write changes it.
            taken = seen(*in.promptPath);
            stored = seen(persistence::activePromptPath(*store, conversation.id));
        };
        clock.advance();
        if (k.retry) {
            await(c.retryLast());
        } else if (k.edit) {
            await(c.editAndResend(c.messages().back().id, "Edited"));
        } else {
            await(c.send("Question", {}));
        }
        script->before = nullptr;
        EXPECT_EQ(taken, stored);
        EXPECT_EQ(taken.size(), k.sent);
        // Each entry starts with the message id, so this shows that the prompt ends with the
        // turn's own question: in the controller's list it stands second from the end, just before
        // the answer.
        EXPECT_TRUE(taken.back().starts_with(c.messages().end()[-2].id));
    }
}

// The window a sent turn shows, read or extended from the window shown before, is the one a
// read gives: answers cannot begin here, so the turn's window is the last one shown.
TEST_F(ChatOperations, ASentTurnShowsTheWindowAReadGives) {
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuseAnswers BEFORE INSERT ON message WHEN NEW.role = "
                   "'assistant' BEGIN SELECT RAISE(ABORT, 'no answers here'); END");
    });
    // The counts cover an empty conversation, a short one and longer ones up to 70, with 59 and 60
    // adjacent so that the added question is tried on both sides of a round length.
    for (const int earlier : {0, 3, 59, 60, 70}) {
        SCOPED_TRACE(earlier);
        const auto conversation = newConversation(tiny);
        if (earlier > 0) {
            // The first message has a sibling, so there are branch positions to show.
            addMessages(conversation, 1);
            // Gives the edited copy a later creation time than the message it replaces, so the
            // order of the two siblings is settled.
            clock.advance();
            (void)persistence::editAndResend(
                *store, persistence::activePath(*store, conversation.id, 1).front().id, "Edited",
                {}, persistence::KeepAttachments::yes, clock.now());
            // The edited copy takes the first message's place on the active path, so earlier - 1
            // more bring the path to exactly earlier messages: 60 becomes the copy plus 59, and
            // the question sent below is the 61st.
            addMessages(conversation, earlier - 1);
        }
        ChatController &c = openScripted(conversation);
        clock.advance();
        await(c.send("Question", {}));
        ASSERT_EQ(c.messages().back().completion.text, "Question");
        expectShowsARead(c);
        EXPECT_EQ(c.branches().empty(), earlier == 0);
    }
}

// The turn and its answer are stored so that losing the answer doesn't lose the question. Each
// case makes the store refuse at one of two points, then checks the banner, the shown path, the
// stored rows and that the controller is idle again.
TEST_F(ChatOperations, AnAnswerThatCannotBeginLeavesTheTurnStoredAndShowsTheError) {
    struct Case {
        const char *name;
        // When the store refuses the answer: as its row goes in, or once it has gone in.
        const char *refusal;
        std::optional<core::RoutingMode> mode;
        bool edit;
    };
    const char *const asInserted = "BEFORE INSERT ON message WHEN NEW.role = 'assistant'";
    // Fires only once the answer's row is in and the conversation is about to point at it, so
    // passing these cases requires that row to be undone. The subquery lets a user message become
    // the leaf, so the turn itself still goes through.
    const char *const asLeaf = "BEFORE UPDATE OF activeLeafID ON conversation WHEN (SELECT role "
                               "FROM message WHERE id = NEW.activeLeafID) = 'assistant'";
    for (const Case &k :
         {Case{"manual send", asInserted, std::nullopt, false},
          Case{"manual edit", asInserted, std::nullopt, true},
          Case{"routed send", asInserted, core::RoutingMode::balanced, false},
          Case{"manual send, refused as the leaf", asLeaf, std::nullopt, false},
          Case{"manual edit, refused as the leaf", asLeaf, std::nullopt, true},
          Case{"routed send, refused as the leaf", asLeaf, core::RoutingMode::balanced, false}}) {
        SCOPED_TRACE(k.name);
        // The cases share one store, so the trigger of the previous case is dropped before the
        // next is created under the same name.
        store->write([&](persistence::Database &db) {
            db.execute(fmt::format("DROP TRIGGER IF EXISTS refuseAnswers; CREATE TRIGGER "
                                   "refuseAnswers {} BEGIN SELECT RAISE(ABORT, 'no answers "
                                   "here'); END",
                                   k.refusal));
        });
        auto conversation = persistence::updateConversation(
            *store, newConversation(tiny).id, persistence::Touch::no, clock.now(),
            [&](persistence::ConversationRecord &r) { r.routingMode = k.mode; });
        ChatController &c = openScripted(conversation);
        // Starts empty so that a callback that never ran can be told apart from one that reported
        // false.
        std::optional<bool> taken;
        const auto decided = [&](bool t) { taken = t; };
        // Both ways lead to a shown question with the text "Edited", which lets the checks below
        // serve sends and edits alike. The edit needs a stored question first, and a reload to
        // make the controller aware of it.
        if (k.edit) {
            const MessageRecord asked = persistence::appendUserMessage(
                *store, conversation.id, "Asked", {}, std::nullopt, clock.now());
            await(c.reload());
            await(c.editAndResend(asked.id, "Edited", decided));
        } else {
            await(c.send("Edited", {}, decided));
        }
        // The error beginning the answer gives.
        std::optional<ZorvaError> refused;
        // Begins an answer directly to get the very error the trigger causes, so the banner can be
        // compared with it instead of with a fixed text. This call is refused too, and the row
        // checks below cover it as well.
        try {
            (void)persistence::beginAssistantMessage(*store, conversation.id, tiny, std::nullopt,
                                                     clock.now());
        } catch (...) {
            refused = ZorvaError::wrap(std::current_exception());
        }
        ASSERT_TRUE(refused);
        // The caller is told the turn was taken even though no answer followed, because the
        // question is stored by then.
        EXPECT_EQ(taken, true);
        EXPECT_EQ(c.banner(), refused);
        ASSERT_FALSE(c.messages().empty());
        EXPECT_EQ(c.messages().back().completion.text, "Edited");
        EXPECT_EQ(c.messages().back().role, core::PromptMessage::Role::user);
        EXPECT_EQ(persistence::activePromptPath(*store, conversation.id).back().id,
                  c.messages().back().id);
        EXPECT_FALSE(c.isBusy());
        EXPECT_FALSE(c.streamingID());
        EXPECT_EQ(c.task(), nullptr);
        EXPECT_TRUE(script->asked.empty());
        // Nothing of the answer is left, and what went in with the turn stays.
        for (const MessageRecord &m : persistence::allMessages(*store, conversation.id)) {
            EXPECT_EQ(m.role, core::PromptMessage::Role::user);
        }
        // An answer is registered as live while it runs; a leftover id here would keep a refused
        // answer counted as running.
        EXPECT_TRUE(store->liveAnswers().ids().empty());
        // The title taken from the sent text is written with the turn, so it must survive the
        // answer's refusal both in the store and in the controller. The edit cases make no claim
        // about the title.
        if (!k.edit) {
            EXPECT_EQ(persistence::conversation(*store, conversation.id)->title, "Edited");
            EXPECT_EQ(c.conversation().title, "Edited");
        }
    }
}

// A route the store refuses leaves the answer begun without it, beside the turn: nothing of the
// refused try is left.
TEST_F(ChatOperations, ARouteThatCannotBeStoredBeginsTheAnswerWithoutIt) {
    // Refuses only rows that carry a route, so the first try to begin the answer fails and a
    // second one without the route can succeed.
    store->write([](persistence::Database &db) {
        db.execute("CREATE TRIGGER refuseRoutes BEFORE INSERT ON message WHEN NEW.route IS NOT "
                   "NULL BEGIN SELECT RAISE(ABORT, 'no routes here'); END");
    });
    auto conversation = persistence::updateConversation(
        *store, newConversation(tiny).id, persistence::Touch::no, clock.now(),
        [](persistence::ConversationRecord &r) { r.routingMode = core::RoutingMode::balanced; });
    ChatController &c = openScripted(conversation);
    await(c.send("Question", {}));
    EXPECT_FALSE(c.banner());
    // The controller still knows the route it chose, although the stored answer has none.
    ASSERT_TRUE(c.lastRoute());
    const auto stored = persistence::allMessages(*store, conversation.id);
    // Exactly two rows show that the refused try left nothing behind and that the question was not
    // stored a second time.
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].completion.text, "Question");
    EXPECT_EQ(stored[1].role, core::PromptMessage::Role::assistant);
    EXPECT_EQ(stored[1].parentID, stored[0].id);
    EXPECT_EQ(stored[1].completion.text, "Answer");
    EXPECT_EQ(c.messages(), persistence::activePath(*store, conversation.id, std::nullopt));
    EXPECT_TRUE(store->liveAnswers().ids().empty());
}

// Holds the first answer open on the worker while the GUI thread tries a second send and a
// deletion. Awaiting the first send has to keep the GUI thread's events running, otherwise the
// posted call would never run and the worker would wait for good.
TEST_F(ChatOperations, OperationsAreRefusedWhileAnAnswerRuns) {
    ChatController *c = nullptr;
    QFuture<void> secondSend, switched, deleted;
    script->before = [&](const AttemptInput &) {
        // On the worker: the GUI thread tries the gated operations meanwhile.
        std::promise<void> tried;
        postTo(*c, [&] {
            secondSend = c->send("Second", {});
            deleted = c->deleteFrom(c->messages().front().id);
            tried.set_value();
        });
        tried.get_future().wait();
    };
    // The hook captures the pointer by reference, so it can be set up before the controller
    // exists. It must be assigned before the first send, which is when the hook runs.
    c = &openScripted(newConversation(tiny));
    await(c->send("First", {}));
    // A refused operation still finishes its future, so awaiting it returns. The unchanged pair of
    // messages then shows that neither the send nor the deletion had any effect.
    await(secondSend);
    await(deleted);
    ASSERT_EQ(c->messages().size(), 2U);
    EXPECT_EQ(c->messages().front().completion.text, "First");
}

// What counts is whether the summary's model and the new model are on the same side, local or
// cloud. Moving from cloud to cloud or from local to local keeps the summary; crossing in either
// direction drops it.
TEST_F(ChatOperations, SwitchModelDropsASummaryFromTheOtherSide) {
    struct Case {
        ModelRef summaryModel;
        ModelRef from;
        ModelRef to;
        bool kept;
    };
    const ModelRef otherCloud(ProviderKind::anthropic, "claude-test");
    for (const Case &k : {Case{cloud, cloud, tiny, false}, Case{cloud, cloud, otherCloud, true},
                          Case{tiny, tiny, small, true}, Case{tiny, tiny, cloud, false}}) {
        auto conversation = newConversation(k.from);
        persistence::setContextSummary(
            *store, conversation.id,
            core::ContextSummary("Earlier talk", 2, "m2", clock.now(), k.summaryModel, 0));
        ChatController &c = openScripted(conversation);
        // Created after the controller has loaded, so only changes caused by the switch are
        // counted.
        testing::ChangeSpy notes(c, ChatController::Change::negotiationNotes);
        await(c.switchModel(k.to));
        EXPECT_EQ(c.conversation().model, k.to);
        EXPECT_EQ(c.conversation().contextSummary.has_value(), k.kept) << k.to.id();
        EXPECT_EQ(library->recents().front(), k.to.id());
        EXPECT_EQ(notes.count(), 0);
        const auto before = c.conversation();
        // Switching to the model already in use must leave the whole record as it was, not just
        // the model.
        await(c.switchModel(k.to));
        EXPECT_EQ(c.conversation(), before);
    }
}

// Builds three sibling answers under one question, at indices 0, 1 and 2, then steps between them.
// An offset is relative to the message given, which need not be the one shown.
TEST_F(ChatOperations, Branches) {
    ChatController &c = openScripted(newConversation(tiny));
    await(c.send("Question", {}));
    const std::string question = c.messages().front().id;
    const std::string first = c.messages().back().id;
    // Siblings are ordered by creation time.
    clock.advance();
    await(c.regenerate(first, std::nullopt));
    clock.advance();
    await(c.regenerate(c.messages().back().id, std::nullopt));
    const std::string third = c.messages().back().id;
    ASSERT_EQ(c.branches().at(third).index, 2);

    // The three steps below have nowhere to go and must not announce a change to the messages, so
    // the spy has to start before them.
    testing::ChangeSpy messages(c, ChatController::Change::messages);
    await(c.switchBranch(question, -1)); // no siblings
    await(c.switchBranch(third, +1));    // past the last
    await(c.switchBranch(first, -1));    // not shown, but known: before the first
    EXPECT_EQ(messages.count(), 0);
    // From index 2, a step of -2 lands on index 0, the first answer; +2 from there returns to the
    // third.
    await(c.switchBranch(third, -2));
    EXPECT_EQ(c.messages().back().id, first);
    await(c.switchBranch(first, +2));
    EXPECT_EQ(c.messages().back().id, third);

    await(c.toggleBookmark(third));
    EXPECT_TRUE(c.messages().back().bookmarked);
    await(c.toggleBookmark(third));
    EXPECT_FALSE(c.messages().back().bookmarked);

    // The shown answer goes: the newest remaining sibling is shown.
    await(c.deleteFrom(third));
    EXPECT_NE(c.messages().back().id, third);
    EXPECT_EQ(c.branches().at(c.messages().back().id).count, 2);
    // The first message goes with everything under it.
    await(c.deleteFrom(question));
    EXPECT_TRUE(c.messages().empty());
    EXPECT_TRUE(c.branches().empty());
}

TEST_F(ChatOperations, AFinalWriteThatFailsRepairsAndShowsTheStorageBanner) {
    // The answer's row goes before the final write, which then fails twice.
    script->before = [store = store](const AttemptInput &in) {
        (void)persistence::deleteMessageSubtree(*store, in.assistantID);
    };
    ChatController &c = openScripted(newConversation(tiny));
    // Another answer is left streaming in the same conversation, so a repair that treated each
    // streaming row as abandoned would be caught by the check after the send.
    const MessageRecord other = persistence::beginAssistantMessage(*store, c.conversation().id,
                                                                   tiny, std::nullopt, clock.now());
    await(c.send("Question", {}));
    // The repair leaves another answer of this process streaming.
    EXPECT_EQ(persistence::message(*store, other.id)->completion.status, MessageStatus::streaming);
    ASSERT_TRUE(c.banner());
    EXPECT_EQ(c.banner()->message(),
              "This answer could not be saved. Free some storage and try again.");
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(c.streamingID());
    EXPECT_FALSE(c.isBusy());
    // The failed save still gets its one announcement.
    EXPECT_EQ(announcements->count(), 1);
}

// The scripted attempt runs no engine, so the metrics are recorded beforehand under the
// conversation's model id. They hold two separate facts, a reduced context and unfinished
// thinking, and each yields its own note in that order.
TEST_F(ChatOperations, OnDeviceNotesFollowTheEngine) {
    monitor = std::make_shared<local::LocalRuntimeMonitor>();
    local::LocalGenerationMetrics metrics;
    metrics.modelID = "tiny";
    metrics.requestedContextLength = 8192;
    metrics.effectiveContextLength = 4096;
    metrics.contextReduction = "memory";
    metrics.reasoningUnterminated = true;
    monitor->record(metrics);
    ChatController &c = openScripted(newConversation(tiny));
    await(c.send("Question", {}));
    EXPECT_EQ(c.negotiationNotes(),
              (std::vector<std::string>{
                  "The context was reduced from 8192 to 4096 tokens to fit this computer's "
                  "available memory.",
                  "The model was still thinking when it stopped, so there is no final answer. "
                  "Raise the answer length or turn thinking off."}));
}

TEST(ChatFinishingText, OnDeviceNotes) {
    struct Case {
        std::optional<std::string> cause;
        std::string model;
        std::int64_t effective;
        std::vector<std::string> notes;
    };
    const std::string prefix = "The context was reduced from 8192 to ";
    // An unknown cause and a missing one give the same general wording. No note is made when the
    // metrics belong to another model, or when the effective length equals the 8192 requested,
    // whatever cause is given.
    for (const Case &k :
         {Case{"thermal", "tiny", 2048, {prefix + "2048 tokens because the device is warm."}},
          Case{"model", "tiny", 2048, {prefix + "2048 tokens to the model's own limit."}},
          Case{"other", "tiny", 2048, {prefix + "2048 tokens by the on-device engine."}},
          Case{std::nullopt, "tiny", 2048, {prefix + "2048 tokens by the on-device engine."}},
          Case{"memory", "other-model", 2048, {}}, Case{"memory", "tiny", 8192, {}}}) {
        local::LocalGenerationMetrics metrics;
        metrics.modelID = k.model;
        metrics.requestedContextLength = 8192;
        metrics.effectiveContextLength = k.effective;
        metrics.contextReduction = k.cause;
        EXPECT_EQ(onDeviceNotes(metrics, "tiny"), k.notes) << k.cause.value_or("none");
    }
    EXPECT_TRUE(onDeviceNotes(std::nullopt, "tiny").empty());
}

// A completion counts as finished by default. A failure joins a fixed start to the error's short
// text, so with no error set only the start remains, including its trailing space.
TEST(ChatFinishingText, Announcements) {
    MessageCompletion completion;
    EXPECT_EQ(announcement(completion), QStringLiteral("Answer finished."));
    completion.status = MessageStatus::stopped;
    EXPECT_EQ(announcement(completion), QStringLiteral("Answer stopped."));
    completion.status = MessageStatus::failed;
    EXPECT_EQ(announcement(completion), QStringLiteral("The answer failed. "));
    completion.error = ZorvaError::unauthorized();
    EXPECT_EQ(announcement(completion), QStringLiteral("The answer failed. Key rejected"));
}

TEST(ChatRoutingConsent, CloudCandidatesWithoutConsentAreWithheld) {
    std::vector<core::RouteCandidate> candidates{
        core::RouteCandidate{.info = testing::model(ProviderKind::openAI, "a")},
        core::RouteCandidate{.info = testing::model(ProviderKind::anthropic, "b")},
        core::RouteCandidate{.info = testing::model(ProviderKind::mlx, "c")},
        core::RouteCandidate{.info = testing::model(ProviderKind::google, "d"),
                             .unavailableReason = "No API key"}};
    // Only anthropic has consent. The openAI candidate is therefore withheld, while the mlx one
    // passes without consent because it runs on the device. The google one also lacks consent but
    // keeps its earlier reason, since an existing reason is not overwritten.
    withholdWithoutConsent(candidates,
                           [](ProviderKind kind) { return kind == ProviderKind::anthropic; });
    EXPECT_EQ(candidates[0].unavailableReason, std::string(noUploadConsentReason));
    EXPECT_FALSE(candidates[1].unavailableReason);
    EXPECT_FALSE(candidates[2].unavailableReason);
    EXPECT_EQ(candidates[3].unavailableReason, "No API key");
}

} // namespace chatOperationTests
} // namespace
} // namespace zorva::ui
