// The chat controller's state, construction, message window and derived values, on a store
// file in a private folder.
#include "ChatChanges.hpp"
#include "ChatTestSupport.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace zorva::ui {
namespace {
namespace chatControllerTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::ConversationRecord;
using testing::await;

// Each test writes its records straight into the fixture's `store`, opens a controller on one
// conversation and awaits the operation it checks. Stored changes become visible in the controller
// through an awaited reload, not through the write itself, so the order of write, reload and check
// matters throughout.
class ChatControllerCore : public testing::ChatTest {};

// The changes of the controller's fields, counted.
struct Spies {
    using Change = ChatController::Change;
    // Each spy counts from its construction on, so build this after the first reload when only
    // later signals should count.
    explicit Spies(ChatController &c)
        : conversation(c, Change::conversation)
        , messages(c, Change::messages)
        , attachments(c, Change::attachments)
        , branches(c, Change::branches)
        , window(c, Change::window)
        , hasEarlier(c, Change::hasEarlier)
        , project(c, Change::project)
        , stopRequested(c, Change::stopRequested) {}
    [[nodiscard]] int total() const {
        // Counts changed fields rather than signals: one signal carrying `conversation | messages
        // | hasEarlier` adds 3. Zero means that none of these eight fields was signalled.
        return conversation.count() + messages.count() + attachments.count() + branches.count() +
               window.count() + hasEarlier.count() + project.count() + stopRequested.count();
    }
    // Each spy owns the QObject its connection depends on, so the connection ends with the spy and
    // its counter is not written after that.
    testing::ChangeSpy conversation, messages, attachments, branches, window, hasEarlier, project,
        stopRequested;
};

TEST_F(ChatControllerCore, StartsIdleAndReadsNothing) {
    const ConversationRecord conversation = newConversation();
    addMessages(conversation, 2);
    // Two messages are already stored, yet no reload follows, so the empty lists below show that
    // opening alone loads nothing.
    const ChatController &c = open(conversation);
    EXPECT_EQ(c.conversation(), conversation);
    EXPECT_TRUE(c.messages().empty());
    EXPECT_TRUE(c.attachments().empty());
    EXPECT_TRUE(c.branches().empty());
    EXPECT_FALSE(c.streamingID());
    EXPECT_EQ(c.liveText(), "");
    EXPECT_EQ(c.liveReasoning(), "");
    EXPECT_FALSE(c.liveStart());
    EXPECT_FALSE(c.isLoadingModel());
    EXPECT_FALSE(c.lastPlan());
    EXPECT_TRUE(c.negotiationNotes().empty());
    EXPECT_FALSE(c.banner());
    EXPECT_FALSE(c.isBusy());
    EXPECT_FALSE(c.stopRequested());
    // The window starts at its full size of 60 even though no message has been read yet.
    EXPECT_EQ(c.window(), 60);
    EXPECT_FALSE(c.hasEarlier());
    EXPECT_FALSE(c.project());
    EXPECT_FALSE(c.isSummarizing());
    EXPECT_FALSE(c.summaryInUse());
    EXPECT_FALSE(c.lastRoute());
    EXPECT_EQ(c.task(), nullptr);
    EXPECT_FALSE(c.isGenerating());
}

TEST_F(ChatControllerCore, WindowHoldsTheLastSixtyMessages) {
    struct Case {
        int stored;
        int earlierLoads;
        std::size_t shown;
        bool hasEarlier;
        std::string first;
    };
    // The first text shown follows from stored - window + 1. With 200 stored and two earlier loads
    // the window is 180, so the list starts at message 21; with 181 it starts at message 2,
    // leaving just one hidden. Exactly 60 stored is the edge where nothing earlier remains, and 61
    // is the first count that hides a message.
    for (const Case &k : {Case{0, 0, 0, false, ""}, Case{60, 0, 60, false, "message 1"},
                          Case{61, 0, 60, true, "message 2"}, Case{200, 2, 180, true, "message 21"},
                          Case{181, 2, 180, true, "message 2"}}) {
        const ConversationRecord conversation = newConversation();
        addMessages(conversation, k.stored);
        ChatController &c = open(conversation);
        await(c.reload());
        for (int i = 0; i < k.earlierLoads; ++i) {
            await(c.loadEarlier());
        }
        // Names the failing row as stored/loads, for example "200/2".
        const std::string label = std::to_string(k.stored) + "/" + std::to_string(k.earlierLoads);
        EXPECT_EQ(c.window(), 60 + 60 * k.earlierLoads) << label;
        // Must stop the test on a mismatch, because `front()` and `back()` below are undefined on
        // an empty list.
        ASSERT_EQ(c.messages().size(), k.shown) << label;
        EXPECT_EQ(c.hasEarlier(), k.hasEarlier) << label;
        if (k.shown > 0) {
            EXPECT_EQ(c.messages().front().completion.text, k.first) << label;
            EXPECT_EQ(c.messages().back().completion.text, "message " + std::to_string(k.stored))
                << label;
        }
    }
}

TEST_F(ChatControllerCore, LoadEarlierAlwaysSignalsAndAReloadWithNothingNewSignalsNothing) {
    const ConversationRecord conversation = newConversation();
    addMessages(conversation, 3);
    ChatController &c = open(conversation);
    await(c.reload());
    // Created after the first reload, whose own message change would otherwise be counted.
    Spies spies(c);
    await(c.reload());
    EXPECT_EQ(spies.total(), 0);
    // Three messages already fit in the window, so nothing more can load. The window still grows
    // from 60 to 120, and that is the single change expected.
    await(c.loadEarlier());
    EXPECT_EQ(spies.window.count(), 1);
    EXPECT_EQ(spies.total(), 1);
}

TEST_F(ChatControllerCore, AReloadPublishesWhatItChangedAsOneSignal) {
    const ConversationRecord conversation = newConversation();
    // One message more than the window holds, so that the reload also has to flip `hasEarlier`.
    addMessages(conversation, 61);
    (void)persistence::updateConversation(*store, conversation.id, persistence::Touch::no,
                                          clock.now(),
                                          [](ConversationRecord &r) { r.title = "Renamed"; });
    ChatController &c = open(conversation);
    std::vector<ChatController::Changes> published;
    // Records the whole flag set of each signal. Counting spies could not tell one signal with
    // three flags from three signals with one flag each.
    QObject::connect(&c, &ChatController::changed, &c,
                     [&](ChatController::Changes changes) { published.push_back(changes); });
    await(c.reload());
    using Change = ChatController::Change;
    // Comparing with a one-element list checks both that there was a single signal and that it
    // carried exactly these flags. Attachments and branches were empty before and stay empty, so
    // their flags must be absent.
    EXPECT_EQ(published, std::vector<ChatController::Changes>{
                             Change::conversation | Change::messages | Change::hasEarlier});
    EXPECT_EQ(c.conversation().title, "Renamed");
    EXPECT_EQ(c.messages().size(), 60U);
    EXPECT_TRUE(c.hasEarlier());
}

TEST_F(ChatControllerCore, ReloadReadsAttachmentsAndBranches) {
    const ConversationRecord conversation = newConversation();
    const auto first = persistence::appendUserMessage(
        *store, conversation.id, "look",
        {persistence::AttachmentDraft{
            persistence::AttachmentKind::text, "notes.txt", "text/plain", {'h', 'i'}, "hi"}},
        std::nullopt, clock.now());
    // Gives the edited message a later time than the one it replaces.
    clock.advance();
    // The edit makes a second version beside the first message and, with `KeepAttachments::no`,
    // the file stays with the first version only.
    const auto edited = persistence::editAndResend(*store, first.id, "look again", {},
                                                   persistence::KeepAttachments::no, clock.now());
    ChatController &c = open(conversation);
    await(c.reload());
    // Only the edited version is shown, although both are stored.
    ASSERT_EQ(c.messages().size(), 1U);
    EXPECT_EQ(c.messages()[0].id, edited.id);
    // The attachments include those of a version that is not currently shown. The check on the key
    // comes first because `at()` throws when it is missing.
    ASSERT_EQ(c.attachments().count(first.id), 1U);
    EXPECT_EQ(c.attachments().at(first.id)[0].filename, "notes.txt");
    ASSERT_EQ(c.branches().count(edited.id), 1U);
    // The index counts from zero, so the second of two versions has index 1 and count 2.
    EXPECT_EQ(c.branches().at(edited.id).index, 1);
    EXPECT_EQ(c.branches().at(edited.id).count, 2);
}

TEST_F(ChatControllerCore, ReloadAfterTheConversationWasDeletedChangesNothing) {
    const ConversationRecord conversation = newConversation();
    addMessages(conversation, 4);
    ChatController &c = open(conversation);
    await(c.reload());
    // A copy, so that it keeps the state from before the deletion for the comparison below.
    const ConversationRecord shown = c.conversation();
    (void)persistence::deleteConversation(*store, conversation.id);
    Spies spies(c);
    await(c.reload());
    // An update finds no record to change either, so the new title must not reach the shown
    // conversation.
    await(c.update([](ConversationRecord &r) { r.title = "gone"; }));
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(c.conversation(), shown);
    EXPECT_EQ(c.messages().size(), 4U);
}

TEST_F(ChatControllerCore, ProjectFollowsTheConversation) {
    const auto alpha = persistence::createProject(*store, "Alpha", "Be brief.", "folder",
                                                  std::nullopt, std::nullopt, clock.now());
    const auto beta = persistence::createProject(*store, "Beta", "", "folder", std::nullopt,
                                                 std::nullopt, clock.now());
    ConversationRecord conversation = newConversation();
    ChatController &c = open(conversation);
    await(c.reload());
    EXPECT_FALSE(c.project());

    await(c.update([&](ConversationRecord &r) { r.projectID = alpha.id; }));
    await(c.reload());
    ASSERT_TRUE(c.project());
    EXPECT_EQ(c.project()->name, "Alpha");

    // A project already shown is not read again until reloadProject() clears it.
    (void)persistence::updateProject(*store, alpha.id, clock.now(),
                                     [](persistence::ProjectRecord &p) { p.name = "Alpha 2"; });
    await(c.reload());
    EXPECT_EQ(c.project()->name, "Alpha");
    await(c.reloadProject());
    EXPECT_EQ(c.project()->name, "Alpha 2");

    // A different project id makes the reload read the project again, unlike the rename above,
    // where the id stayed the same.
    await(c.update([&](ConversationRecord &r) { r.projectID = beta.id; }));
    await(c.reload());
    EXPECT_EQ(c.project()->name, "Beta");
    await(c.update([&](ConversationRecord &r) { r.projectID.reset(); }));
    await(c.reload());
    EXPECT_FALSE(c.project());
}

TEST_F(ChatControllerCore, UpdateKeepsUpdatedAtAndRereads) {
    const ConversationRecord conversation = newConversation();
    ChatController &c = open(conversation);
    // Moves the clock so that a refreshed `updatedAt` would differ from the stored one and fail
    // the last check.
    clock.advance(100);
    testing::ChangeSpy changed(c, ChatController::Change::conversation);
    // No reload follows: the update itself brings the new record into the controller and signals
    // it once.
    await(c.update([](ConversationRecord &r) { r.systemPrompt = "Answer in French."; }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(c.conversation().systemPrompt, "Answer in French.");
    EXPECT_EQ(c.conversation().updatedAt, conversation.updatedAt);
}

TEST_F(ChatControllerCore, EffectiveWindowOfAnUnknownModel) {
    struct Case {
        ProviderKind provider;
        std::optional<std::int64_t> cap;
        std::int64_t expected;
    };
    // Without a cap the fallback depends on the provider. A cap can only lower it: 8000 reduces
    // 32000 to 8000 but leaves 4096 as it is.
    for (const Case &k :
         {Case{ProviderKind::openAI, std::nullopt, 32000},
          Case{ProviderKind::mlx, std::nullopt, 4096},
          Case{ProviderKind::appleFoundation, std::nullopt, 4096},
          Case{ProviderKind::openAI, 8000, 8000}, Case{ProviderKind::mlx, 8000, 4096}}) {
        ConversationRecord conversation = newConversation(ModelRef(k.provider, "unknown-model"));
        // Set only on the record handed to `open()`, not in the store, and no reload follows that
        // could replace it.
        conversation.contextWindowCap = k.cap;
        EXPECT_EQ(open(conversation).effectiveWindow(), k.expected)
            << core::rawValue(k.provider) << " cap " << k.cap.value_or(0);
    }
}

TEST_F(ChatControllerCore, EffectiveWindowOfADescribedModel) {
    core::ModelInfo described = testing::model(ProviderKind::mlx, "tiny");
    // Smaller than the 4096 used for an unknown model of this provider, so the result shows which
    // of the two was taken.
    described.contextLength = 2048;
    library->setLocalModels({described});
    ConversationRecord conversation = newConversation(described.ref);
    EXPECT_EQ(open(conversation).effectiveWindow(), 2048);
    EXPECT_EQ(controller->modelInfo(), described);
    conversation.contextWindowCap = 1000;
    EXPECT_EQ(open(conversation).effectiveWindow(), 1000);
}

TEST_F(ChatControllerCore, ContextFraction) {
    ConversationRecord conversation = newConversation(ModelRef(ProviderKind::mlx, "unknown"));
    EXPECT_EQ(open(conversation).contextFraction(), 0.0);

    // 36 bytes of system text are 10 tokens; each message is its text's tokens plus 4.
    conversation = newConversation(ModelRef(ProviderKind::mlx, "unknown"), std::string(36, 's'));
    addMessages(conversation, 2, std::string(36, 'm') + " ");
    ChatController &c = open(conversation);
    await(c.reload());
    // The estimate is taken from the loaded text, since `addMessages` appends a number to the
    // given prefix. Both texts have the same length, so the first one's estimate serves for both.
    const double tokens =
        10.0 + 2 * (core::TokenEstimator::estimate(c.messages()[0].completion.text) + 4);
    EXPECT_DOUBLE_EQ(c.contextFraction(), tokens / 4096.0);

    (void)persistence::updateConversation(*store, conversation.id, persistence::Touch::no,
                                          clock.now(),
                                          [](ConversationRecord &r) { r.contextWindowCap = 0; });
    // The stored cap of 0 leaves a window of zero tokens. The fraction is then 1.0, a full
    // context, instead of the result of a division by zero.
    await(c.reload());
    EXPECT_EQ(c.contextFraction(), 1.0);
}

TEST_F(ChatControllerCore, StopWhenIdleOnlyMarksTheRequest) {
    const ConversationRecord conversation = newConversation();
    ChatController &c = open(conversation);
    testing::ChangeSpy spy(c, ChatController::Change::stopRequested);
    c.stop();
    // The request is already marked, so the second call must not signal again.
    c.stop();
    EXPECT_TRUE(c.stopRequested());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(c.isGenerating());
    EXPECT_EQ(c.task(), nullptr);
}

TEST_F(ChatControllerCore, DisplayTextOfStoredMessages) {
    const ConversationRecord conversation = newConversation();
    addMessages(conversation, 1);
    ChatController &c = open(conversation);
    await(c.reload());
    // No answer is streaming, so the text comes from the stored message and the reasoning is
    // empty.
    EXPECT_EQ(c.displayText(c.messages()[0]), "message 1");
    EXPECT_EQ(c.displayReasoning(c.messages()[0]), "");
}

TEST_F(ChatControllerCore, LetGoWhenIdleDeletesSoon) {
    const ConversationRecord conversation = newConversation();
    ChatController &c = open(conversation);
    // Has to be connected before `letGo()`, while the controller surely exists.
    QSignalSpy destroyed(&c, &QObject::destroyed);
    // The fixture gives up ownership because the controller deletes itself from here on; keeping
    // the pointer would delete it twice.
    ChatController *raw = controller.release();
    raw->letGo();
    // `wait()` runs the event loop and sees only signals emitted while it waits, so this passes
    // when the deletion is deferred and happens within five seconds, not when it happens inside
    // `letGo()`.
    EXPECT_TRUE(destroyed.wait(5000));
}

} // namespace chatControllerTests
} // namespace
} // namespace zorva::ui
