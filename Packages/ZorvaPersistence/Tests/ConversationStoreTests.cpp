/*
 * Exercises conversation storage: creating, updating, listing, duplicating, deleting and
 * automatically titling conversations, plus the text function that derives a title. The tests call
 * the store's functions and then read rows back, so they check what was stored as well as what was
 * returned. Times are passed in by hand as small numbers, which makes the ordering and timestamp
 * rules exact. Adding a message moves a conversation's leaf and updated time, and several later
 * expectations depend on that.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace conversationStoreTests {

using testing::at;
using IDs = std::vector<std::string>;

// Keeps the order of the rows, so comparing the result with a list of ids checks sorting as well
// as membership.
IDs conversationIDs(const std::vector<ConversationRecord> &rows) {
    IDs out;
    for (const auto &row : rows) {
        out.push_back(row.id);
    }
    return out;
}

class Conversations : public ::testing::Test {
protected:
    // Only the time and title vary; the other arguments stay fixed so that tests can expect exact
    // values such as the 8000 cap. An empty title means untitled, which duplication and automatic
    // titling treat specially.
    ConversationRecord create(double time, std::string title = "") {
        return createConversation(m.store, std::move(title), testing::testModel(), "be brief", {},
                                  8000, core::TruncationStrategy::strict, false, std::nullopt,
                                  std::nullopt, std::nullopt, core::RoutingMode::balanced,
                                  at(time));
    }
    testing::FileStore m;
};

TEST_F(Conversations, CreateStoresEveryArgumentAndReadsBack) {
    const ConversationRecord made = create(5);
    // A UUID written as text is 32 hex digits and 4 hyphens, so 36 characters; the next check pins
    // the letters to upper case.
    EXPECT_EQ(made.id.size(), 36U);
    EXPECT_EQ(made.id, core::text::uppercased(made.id));
    EXPECT_EQ(made.title, "");
    EXPECT_TRUE(made.summarizeOlderTurns);
    EXPECT_FALSE(made.activeLeafID);
    EXPECT_FALSE(made.contextSummary);
    EXPECT_EQ(made.createdAt, at(5));
    EXPECT_EQ(made.updatedAt, at(5));
    EXPECT_EQ(made.contextWindowCap, 8000);
    EXPECT_FALSE(made.memoryEnabled);
    EXPECT_EQ(conversation(m.store, made.id), made);
    EXPECT_FALSE(conversation(m.store, "nope"));
    // The exception is caught inside the callback so that its message can be examined. FAIL()
    // returns from the lambda only, not from the test.
    m.store.read([](Database &db) {
        try {
            (void)requireConversation(db, "nope");
            FAIL();
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error.errorDescription(), "This conversation no longer exists.");
        }
    });
}

TEST_F(Conversations, GeneralUpdateKeepsIdentityLeafAndTimeUnlessTouched) {
    const ConversationRecord made = create(5);
    // The message at time 6 sets both the leaf and the updated time, so the checks below expect 6
    // and not the creation time 5.
    const std::string leaf = testing::user(m.store, made.id, "hi", 6).id;
    const ConversationRecord updated =
        updateConversation(m.store, made.id, Touch::no, at(99), [](ConversationRecord &r) {
            // The update discards what the callback does to the id, the creation time and the
            // leaf, so a general edit cannot break the row's identity or its place in the message
            // tree.
            r.id = "other";
            r.createdAt = at(1);
            r.activeLeafID = "elsewhere";
            r.systemPrompt = "new";
        });
    EXPECT_EQ(updated.id, made.id);
    EXPECT_EQ(updated.createdAt, at(5));
    EXPECT_EQ(updated.activeLeafID, leaf);
    EXPECT_EQ(updated.updatedAt, at(6));
    EXPECT_EQ(conversation(m.store, made.id), updated);
    EXPECT_EQ(updateConversation(m.store, made.id, Touch::yes, at(99), [](auto &) {}).updatedAt,
              at(99));
    EXPECT_THROW(updateConversation(m.store, "nope", Touch::no, at(1), [](auto &) {}),
                 ZorvaStoreError);
}

TEST_F(Conversations, RenamePinArchiveLeaveTheListOrder) {
    const ConversationRecord a = create(1);
    const ConversationRecord b = create(2);
    renameConversation(m.store, a.id, "  \n Plans \t");
    EXPECT_EQ(conversation(m.store, a.id)->title, "Plans");
    renameConversation(m.store, a.id, "   ");
    EXPECT_EQ(conversation(m.store, a.id)->title, "");
    // Newest first would give b, then a; the pin alone lifts the older a to the front.
    setConversationPinned(m.store, a.id, true);
    EXPECT_EQ(conversationIDs(conversations(m.store, ConversationFilter::all, std::nullopt)),
              (IDs{a.id, b.id}));
    setConversationArchived(m.store, a.id, true);
    // Archiving clears the pin, and taking the row out of the archive does not bring it back.
    EXPECT_FALSE(conversation(m.store, a.id)->pinned);
    setConversationArchived(m.store, a.id, false);
    EXPECT_FALSE(conversation(m.store, a.id)->pinned);
    // Renaming, pinning and archiving leave the updated time alone, so tidying a list does not
    // reorder it by date.
    EXPECT_EQ(conversation(m.store, a.id)->updatedAt, at(1));
    EXPECT_THROW(setConversationPinned(m.store, "nope", true), ZorvaStoreError);
}

TEST_F(Conversations, ListAndCountByFilterPinnedFirstNewestFirstTiesByID) {
    std::vector<ConversationRecord> made;
    for (const double time : {1.0, 3.0, 3.0, 2.0}) {
        made.push_back(create(time));
    }
    setConversationPinned(m.store, made[0].id, true);
    setConversationArchived(m.store, made[3].id, true);
    // The ids are random, so the order of the two rows at time 3 has to be worked out at run time:
    // the smaller id comes first.
    const std::string tieFirst = std::min(made[1].id, made[2].id);
    const std::string tieSecond = std::max(made[1].id, made[2].id);
    EXPECT_EQ(conversationIDs(conversations(m.store, ConversationFilter::all, std::nullopt)),
              (IDs{made[0].id, tieFirst, tieSecond, made[3].id}));
    EXPECT_EQ(conversationIDs(conversations(m.store, ConversationFilter::active, 2)),
              (IDs{made[0].id, tieFirst}));
    EXPECT_EQ(conversationIDs(conversations(m.store, ConversationFilter::archived, std::nullopt)),
              (IDs{made[3].id}));
    // A limit of 0 yields no rows; std::nullopt is what asks for an unlimited list.
    EXPECT_TRUE(conversations(m.store, ConversationFilter::all, 0).empty());
    EXPECT_EQ(conversationCount(m.store, ConversationFilter::all), 4);
    EXPECT_EQ(conversationCount(m.store, ConversationFilter::active), 3);
    EXPECT_EQ(conversationCount(m.store, ConversationFilter::archived), 1);
}

TEST_F(Conversations, DuplicateCopiesTreeAttachmentsAndLeafStoppingStreams) {
    const ConversationRecord source = create(1, "Trip");
    const auto question = appendUserMessage(m.store, source.id, "q", {testing::draft("a.txt", "A")},
                                            std::nullopt, at(2));
    const auto answer =
        beginAssistantMessage(m.store, source.id, testing::testModel(), std::nullopt, at(3));
    (void)testing::user(m.store, source.id, "branch", 4, std::nullopt);
    // The branch was added last, so pointing the leaf back at the answer shows that the copy's
    // leaf is translated from the source's leaf and not simply taken from the newest message.
    m.store.write([&](Database &db) { testing::setLeaf(db, source.id, answer.id); });
    m.store.write([&](Database &db) {
        db.execute("UPDATE message SET bookmarked = 1 WHERE id = ?", {question.id});
    });

    const ConversationRecord copy = duplicateConversation(m.store, source.id, std::nullopt, at(9));
    EXPECT_EQ(copy.title, "Trip (copy)");
    EXPECT_EQ(copy.createdAt, at(9));
    EXPECT_FALSE(copy.pinned);
    // Both lists are read after the duplication, so the checks on the original also show that the
    // source was left as it was. Pairing by index relies on both lists having the same order.
    const auto original = allMessages(m.store, source.id);
    const auto copied = allMessages(m.store, copy.id);
    ASSERT_EQ(copied.size(), original.size());
    for (std::size_t i = 0; i < copied.size(); ++i) {
        EXPECT_NE(copied[i].id, original[i].id);
        EXPECT_EQ(copied[i].completion.text, original[i].completion.text);
        EXPECT_EQ(copied[i].createdAt, original[i].createdAt);
        EXPECT_EQ(copied[i].bookmarked, original[i].bookmarked);
        EXPECT_EQ(copied[i].parentID.has_value(), original[i].parentID.has_value());
    }
    // Parent links have to lead to the copied messages: a link kept from the source would name a
    // message in another conversation.
    EXPECT_EQ(copied[1].parentID, copied[0].id);
    EXPECT_EQ(copied[1].completion.status, MessageStatus::stopped);
    EXPECT_EQ(copied[1].completion.stopReason, core::StopReason::cancelled);
    EXPECT_EQ(original[1].completion.status, MessageStatus::streaming);
    EXPECT_EQ(conversation(m.store, copy.id)->activeLeafID, copied[1].id);
    EXPECT_EQ(copy.activeLeafID, copied[1].id);
    const auto attachments = attachmentsOfMessage(m.store, copied[0].id);
    ASSERT_EQ(attachments.size(), 1U);
    EXPECT_EQ(attachments[0].sha256, attachmentsOfMessage(m.store, question.id)[0].sha256);

    // An untitled source gives an untitled copy, not " (copy)". A title passed by the caller is
    // used as given, even a lone space, whereas renaming trims it.
    EXPECT_EQ(duplicateConversation(m.store, create(1).id, std::nullopt, at(9)).title, "");
    EXPECT_EQ(duplicateConversation(m.store, source.id, std::string(" "), at(9)).title, " ");
    EXPECT_THROW(duplicateConversation(m.store, "nope", std::nullopt, at(9)), ZorvaStoreError);
}

TEST_F(Conversations, DeleteCountsConversationRowsAndSweepsOrphanFiles) {
    const ConversationRecord a = create(1);
    const ConversationRecord b = create(2);
    (void)appendUserMessage(m.store, a.id, "q", {testing::draft("a.txt", std::string(5000, 'x'))},
                            std::nullopt, at(2));
    (void)appendUserMessage(m.store, b.id, "q", {testing::draft("b.txt", "shared")}, std::nullopt,
                            at(2));
    (void)appendUserMessage(m.store, a.id, "q", {testing::draft("b.txt", "shared")}, std::nullopt,
                            at(3));
    const DeletionResult result = deleteConversations(m.store, {a.id, a.id, "nope"});
    // A repeated id counts once, an unknown id is ignored, and the messages that go with the
    // conversation are not counted. The freed bytes cover a.txt, since b.txt has the same content
    // as the other conversation's attachment and its file is still needed.
    EXPECT_EQ(result.rowsDeleted, 1);
    EXPECT_GE(result.bytesFreed, 5000);
    EXPECT_EQ(m.count("message"), 1);
    EXPECT_EQ(m.store.blobs().files().size(), 1U) << "the shared file stays";

    // An orphan made behind the store's back goes with an empty list.
    (void)m.store.blobs().store(std::vector<std::uint8_t>(700, 1));
    EXPECT_EQ(deleteConversations(m.store, {}), (DeletionResult{0, 700}));
    EXPECT_EQ(deleteConversation(m.store, b.id).rowsDeleted, 1);
    EXPECT_TRUE(m.store.blobs().files().empty());
}

TEST_F(Conversations, AutoTitleTakesTheFirstUsefulUserMessageOnce) {
    const ConversationRecord c = create(1);
    EXPECT_FALSE(autoTitleIfNeeded(m.store, c.id)) << "no messages";
    const auto blank = testing::user(m.store, c.id, " \n ", 2);
    (void)testing::user(m.store, c.id, "# Plan a trip\nto Oslo", 3);
    // The blank message at time 2 is skipped; the next one loses its heading mark and everything
    // after its first line.
    EXPECT_EQ(autoTitleIfNeeded(m.store, c.id), "Plan a trip");
    EXPECT_EQ(conversation(m.store, c.id)->title, "Plan a trip");
    EXPECT_EQ(conversation(m.store, c.id)->updatedAt, at(3));
    EXPECT_FALSE(autoTitleIfNeeded(m.store, c.id)) << "titled already";
    renameConversation(m.store, c.id, "  ");
    // Renaming to spaces stores an empty title, which makes the conversation eligible for
    // automatic titling again.
    EXPECT_EQ(autoTitleIfNeeded(m.store, c.id), "Plan a trip");

    const ConversationRecord punctuation = create(1);
    (void)testing::user(m.store, punctuation.id, "?!", 2);
    (void)testing::user(m.store, punctuation.id, "real words", 3);
    // "?!" is not blank, so the search stops there even though it yields no title; "real words" is
    // never tried.
    EXPECT_FALSE(autoTitleIfNeeded(m.store, punctuation.id));
    EXPECT_EQ(conversation(m.store, punctuation.id)->title, "");
    EXPECT_THROW((void)autoTitleIfNeeded(m.store, "nope"), ZorvaStoreError);
    (void)blank;
}

TEST(SuggestedTitle, CutsTrimsAndCollapsesByCharacters) {
    const std::string word45 = std::string(44, 'a') + ",";
    const std::string thirty(30, 'b');
    struct Case {
        std::string name;
        std::string text;
        std::string title;
    };
    // With a limit of 60, the comma case breaks at the space at offset 45 and then drops the
    // comma, leaving 44 letters and the ellipsis. A space at offset 30 is too early to break at,
    // so that text is cut hard: 30 + 1 + 29 = 60. In the accent case, the letter and its combining
    // mark count as one character: 30 + 1 + 1 + 28 = 60.
    const std::vector<Case> cases{
        {"heading", "# Two words\nmore", "Two words"},
        {"quote and bold", "> **Bold** rest", "Bold** rest"},
        {"code fence", "```swift\nlet x = 1", "swift"},
        {"cut at a late space", word45 + " " + std::string(40, 'c'), std::string(44, 'a') + "…"},
        {"space at offset 30", thirty + " " + std::string(40, 'd'),
         thirty + " " + std::string(29, 'd') + "…"},
        {"one long word", std::string(102, 'e'), std::string(60, 'e') + "…"},
        {"no letter", "--- ***\n???", ""},
        {"first lines blank", "\r\n  \t\n  spaced   out  words ", "spaced out words"},
        {"line separator", "first\u2028second", "first"},
        {"markers inside stay", "a_b `c` ~d~", "a_b `c` ~d"},
        {"characters not bytes", std::string(30, 'x') + " " + "\u00e9\u0301" + std::string(40, 'y'),
         std::string(30, 'x') + " " + "\u00e9\u0301" + std::string(28, 'y') + "…"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(suggestedTitle(c.text, 60), c.title) << c.name;
    }
    // The ellipsis comes on top of the limit, so a cut title can be 61 characters long.
    EXPECT_EQ(core::text::characterCount(suggestedTitle(std::string(102, 'e'), 60)), 61U);
}

} // namespace conversationStoreTests
} // namespace
} // namespace zorva::persistence
