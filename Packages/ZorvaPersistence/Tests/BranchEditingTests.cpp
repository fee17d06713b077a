/*
 * Checks how the message tree of a conversation reacts to editing a question, regenerating an
 * answer, selecting a branch, bookmarking and deleting a subtree. Each test builds a small tree
 * through the store, applies one of these operations, then reads the store back. Two facts run
 * through the tests: siblings share a parent (or are all roots), and the conversation's active
 * leaf decides which branch is shown and where a message without an explicit parent is attached.
 * Creation order therefore matters, because each append or regeneration moves that leaf.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace branchEditingTests {

using testing::at;
using testing::ids;
using IDs = std::vector<std::string>;

// Turns a thrown store error into its text so that tests can compare messages directly. Other
// exception types pass through and fail the test.
template <class F>
std::string failure(F &&call) {
    try {
        call();
    } catch (const ZorvaStoreError &error) {
        return error.errorDescription();
    }
    return "no failure";
}

// Each test gets its own store and one conversation, whose id is kept in c.
class BranchEditing : public ::testing::Test {
protected:
    void SetUp() override { c = testing::newConversation(m.store, 0).id; }
    // Without a parent the answer goes under the active leaf, so call it right after the question
    // it should answer.
    MessageRecord answer(double time, std::optional<std::string> parent = std::nullopt) {
        return beginAssistantMessage(m.store, c, testing::testModel("first"), parent, at(time));
    }
    // Reads the conversation again on each call, so it reflects the latest write. The conversation
    // must exist, since the result is dereferenced unchecked.
    std::optional<std::string> leaf() { return conversation(m.store, c)->activeLeafID; }
    testing::FileStore m;
    std::string c;
};

TEST_F(BranchEditing, EditingTheFirstQuestionAddsARootWithKeptAndNewAttachments) {
    const auto q = appendUserMessage(
        m.store, c, "q", {testing::draft("a", "A"), testing::draft("b", "B")}, std::nullopt, at(1));
    (void)answer(2);
    // The edited message becomes a sibling of q, not a change to it; q is a root, so the new
    // message is a root too.
    const auto edited =
        editAndResend(m.store, q.id, "q2", {testing::draft("c", "C"), testing::draft("d", "D")},
                      KeepAttachments::yes, at(3));
    EXPECT_FALSE(edited.parentID);
    EXPECT_EQ(edited.completion.text, "q2");
    EXPECT_EQ(leaf(), edited.id);
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(3));
    EXPECT_EQ(branchPositions(m.store, c).at(edited.id).count, 2);
    const auto rows = attachmentsOfMessage(m.store, edited.id);
    ASSERT_EQ(rows.size(), 4U);
    // Two copied and two new attachments make four rows. The contents A, B, C and D need four
    // files; duplicating the bytes of the copies would give six.
    EXPECT_EQ(m.store.blobs().files().size(), 4U) << "copies share their files";
    EXPECT_EQ(rows[0].createdAt, at(1)) << "copies keep their time";
    EXPECT_EQ(attachmentsOfMessage(m.store, q.id).size(), 2U);
    EXPECT_EQ(attachmentsOfMessage(
                  m.store, editAndResend(m.store, q.id, "q3", {}, KeepAttachments::no, at(4)).id)
                  .size(),
              0U);
}

TEST_F(BranchEditing, WrongRolesAndUnknownMessagesFailWithoutWriting) {
    const auto q = testing::user(m.store, c, "q", 1);
    const auto a = answer(2);
    // Row count and active leaf are compared at the end to show that the rejected calls neither
    // added messages nor moved the selection.
    const auto before = m.count("message");
    EXPECT_EQ(
        failure([&] { (void)editAndResend(m.store, a.id, "x", {}, KeepAttachments::no, at(3)); }),
        "Only a user message can be edited and resent.");
    EXPECT_EQ(failure([&] { (void)regenerate(m.store, q.id, std::nullopt, at(3)); }),
              "Only an assistant message can be regenerated.");
    // Each operation that takes a message id must report an unknown one with the same text.
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { (void)editAndResend(m.store, "nope", "x", {}, KeepAttachments::no, at(3)); },
             [&] { (void)regenerate(m.store, "nope", std::nullopt, at(3)); },
             [&] { (void)selectBranch(m.store, "nope"); },
             [&] { (void)toggleBookmark(m.store, "nope"); },
             [&] { (void)deleteMessageSubtree(m.store, "nope"); }}) {
        EXPECT_EQ(failure(call), "This message no longer exists.");
    }
    EXPECT_EQ(m.count("message"), before);
    EXPECT_EQ(leaf(), a.id);
}

TEST_F(BranchEditing, RegenerateChoosesTheModelAndSelectBranchFollowsTheNewest) {
    const auto q = testing::user(m.store, c, "q", 1);
    const auto a1 = answer(2);
    // With no model given, the new answer takes over the model stored on a1 and is placed beside
    // it under q.
    const auto a2 = regenerate(m.store, a1.id, std::nullopt, at(3));
    EXPECT_EQ(a2.model, testing::testModel("first"));
    EXPECT_EQ(a2.parentID, q.id);
    EXPECT_EQ(a2.completion.status, MessageStatus::streaming);
    EXPECT_EQ(leaf(), a2.id);
    const auto positions = branchPositions(m.store, c);
    // A position holds the zero-based index, the sibling count and the sibling ids in order of
    // creation: a1 is 0 of 2 and a2 is 1 of 2.
    EXPECT_EQ(positions.at(a1.id), (BranchPosition{0, 2, {a1.id, a2.id}}));
    EXPECT_EQ(positions.at(a2.id), (BranchPosition{1, 2, {a1.id, a2.id}}));
    // A message without siblings has no entry at all, so callers must not expect to find every id
    // in the map.
    EXPECT_FALSE(positions.contains(q.id));
    EXPECT_EQ(regenerate(m.store, a1.id, testing::testModel("other"), at(4)).model,
              testing::testModel("other"));
    // Removes the stored model directly, so the next regenerate finds none on a1 and none in its
    // arguments and has to fall back.
    m.store.write(
        [&](Database &db) { db.execute("UPDATE message SET model = NULL WHERE id = ?", {a1.id}); });
    EXPECT_EQ(regenerate(m.store, a1.id, std::nullopt, at(5)).model, testing::testModel());

    // Below a1: two continuations; selecting a1 shows the newest one's leaf.
    const auto f1 = testing::user(m.store, c, "f1", 6, a1.id);
    const auto f2 = testing::user(m.store, c, "f2", 7, a1.id);
    const auto deep = testing::user(m.store, c, "deep", 8, f2.id);
    EXPECT_EQ(selectBranch(m.store, a1.id), deep.id);
    EXPECT_EQ(leaf(), deep.id);
    // f1 has no children, so it is its own leaf.
    EXPECT_EQ(selectBranch(m.store, f1.id), f1.id);
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(8)) << "selection never touches it";
}

TEST_F(BranchEditing, ToggleBookmarkFlipsOnlyTheFlag) {
    const auto q = testing::user(m.store, c, "q", 1);
    EXPECT_TRUE(toggleBookmark(m.store, q.id));
    EXPECT_FALSE(toggleBookmark(m.store, q.id));
    // Two flips must restore the whole record, which shows that toggling alters no other field for
    // good.
    EXPECT_EQ(*message(m.store, q.id), q);
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(1));
}

TEST_F(BranchEditing, DeletingASubtreeRepairsTheLeafOnlyWhenItWasInside) {
    const auto q = testing::user(m.store, c, "q", 1);
    const auto a1 = answer(2);
    const auto a2 = regenerate(m.store, a1.id, std::nullopt, at(3));
    // Hangs below a1 and becomes the active leaf, which is why a2 is selected again before it is
    // deleted.
    const auto under1 = testing::user(m.store, c, "under a1", 4, a1.id);
    (void)selectBranch(m.store, a2.id);
    // The active answer goes: the leaf moves to the deepest leaf under the remaining sibling.
    EXPECT_EQ(deleteMessageSubtree(m.store, a2.id).rowsDeleted, 1);
    EXPECT_EQ(leaf(), under1.id);
    // A branch outside the active path leaves the leaf alone.
    const auto side = testing::user(m.store, c, "side", 5, q.id);
    (void)selectBranch(m.store, a1.id);
    // Adding side had made it the active leaf; selecting a1 first moved the leaf back to under1,
    // outside the deleted subtree.
    EXPECT_EQ(deleteMessageSubtree(m.store, side.id).rowsDeleted, 1);
    EXPECT_EQ(leaf(), under1.id);
    // The leaf of a linear branch: its parent becomes the leaf.
    EXPECT_EQ(deleteMessageSubtree(m.store, under1.id).rowsDeleted, 1);
    EXPECT_EQ(leaf(), a1.id);
    // The only root takes everything with it.
    (void)testing::user(m.store, c, "more", 6);
    // The three rows are q, a1 and the message just added below a1.
    EXPECT_EQ(deleteMessageSubtree(m.store, q.id).rowsDeleted, 3);
    EXPECT_FALSE(leaf());
    EXPECT_EQ(messageCount(m.store, c), 0);
    // The time is still that of the last added message, so deleting does not count as an update.
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(6));
}

TEST_F(BranchEditing, DeletingARootMovesTheLeafToTheNewestRemainingRoot) {
    const auto r1 = testing::user(m.store, c, "r1", 1);
    const auto child = testing::user(m.store, c, "child", 2);
    const auto r2 = editAndResend(m.store, r1.id, "r2", {}, KeepAttachments::no, at(3));
    // r2 is the active leaf and a root without a parent to fall back to. The leaf goes to r1, the
    // remaining root, and then down to its child.
    EXPECT_EQ(deleteMessageSubtree(m.store, r2.id).rowsDeleted, 1);
    EXPECT_EQ(leaf(), child.id);
}

TEST_F(BranchEditing, TheLastReferencesToAFileFreeItsBytes) {
    const auto kept =
        appendUserMessage(m.store, c, "q", {testing::draft("a", "shared")}, std::nullopt, at(1));
    const auto gone = appendUserMessage(
        m.store, c, "q",
        {testing::draft("a", "shared"), testing::draft("b", std::string(3000, 'z'))}, kept.id,
        at(2));
    // Both messages refer to the same shared content, so deleting the second may free just the
    // file of 3000 bytes. The row count covers messages, not their attachments.
    const DeletionResult result = deleteMessageSubtree(m.store, gone.id);
    EXPECT_EQ(result.rowsDeleted, 1);
    EXPECT_GE(result.bytesFreed, 3000);
    EXPECT_EQ(m.store.blobs().files().size(), 1U);
    EXPECT_EQ(attachmentsOfMessage(m.store, kept.id).size(), 1U);
}

TEST_F(BranchEditing, ADamagedCycleEndsTheSubtreeDeletion) {
    const auto a = testing::user(m.store, c, "a", 1);
    const auto b = testing::user(m.store, c, "b", 2);
    // b was appended below a; making b the parent of a closes the loop. A walk down the tree must
    // visit each message once, or it would never finish.
    m.store.write([&](Database &db) {
        db.execute("UPDATE message SET parentID = ? WHERE id = ?", {b.id, a.id});
    });
    EXPECT_EQ(deleteMessageSubtree(m.store, a.id).rowsDeleted, 2);
}

} // namespace branchEditingTests
} // namespace
} // namespace zorva::persistence
