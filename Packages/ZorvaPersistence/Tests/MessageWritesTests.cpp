/*
 * Exercises the life of a message in a conversation: appending user and tool messages, streaming
 * an assistant answer, finalising it with or without a usage row, and recovering answers whose
 * process ended. An answer is begun, rewritten while it streams and then finalised; the tests
 * check which writes count in each state. The fixture gives each test its own store with one
 * conversation, and explicit times are passed in so that updatedAt can be compared exactly. The
 * last test works across processes instead: it kills a streaming process and reopens the same
 * database file.
 */
#include "KilledChild.hpp"
#include "MessageTestSupport.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace zorva::persistence {
namespace {
namespace messageWritesTests {

using testing::at;
using testing::ids;
using Role = core::PromptMessage::Role;
using IDs = std::vector<std::string>;

// Runs the call and hands back the ZorvaStoreError it throws, so that a test can compare the whole
// error with ==. When nothing is thrown it records a failure and returns a filler error, because
// the function still needs a value; exceptions of other types pass through to the test.
template <class F>
ZorvaStoreError storeError(F &&call) {
    try {
        call();
    } catch (const ZorvaStoreError &error) {
        return error;
    }
    ADD_FAILURE() << "no store error";
    return ZorvaStoreError::notFound("nothing");
}

core::CostEstimate cost(double amount, core::CostEstimate::Basis basis) {
    core::CostEstimate estimate;
    estimate.amountUSD = amount;
    estimate.basis = basis;
    return estimate;
}

// Built out of line: GCC's uninitialised-use analysis misreads the optional cost when inlined.
[[gnu::noinline]] MessageCompletion completionWithCost() {
    MessageCompletion completion;
    completion.cost = cost(0.1, core::CostEstimate::Basis::reportedByProvider);
    return completion;
}

class MessageWrites : public ::testing::Test {
protected:
    // The conversation starts at time 100, so a message stamped earlier can show that updatedAt
    // does not go back.
    void SetUp() override { c = testing::newConversation(m.store, 100).id; }
    // With no parent given the answer follows the active leaf, so calling this twice chains the
    // answers instead of making siblings.
    MessageRecord begin(double time, std::optional<std::string> parent = std::nullopt) {
        return beginAssistantMessage(m.store, c, testing::testModel(), parent, at(time));
    }
    testing::FileStore m;
    std::string c;
};

TEST_F(MessageWrites, AppendsGrowTheActiveBranchAndNeverMoveUpdatedAtBack) {
    const auto first = testing::user(m.store, c, "one", 50);
    EXPECT_FALSE(first.parentID);
    EXPECT_EQ(first.completion.status, MessageStatus::complete);
    // The message is stamped 50, before the conversation's own 100, and the larger value stays.
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(100)) << "later updatedAt kept";
    const auto second = testing::user(m.store, c, "two", 150);
    EXPECT_EQ(second.parentID, first.id);
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(150));
    // An older parent starts a new branch and moves the leaf there.
    const auto branch = testing::user(m.store, c, "three", 160, first.id);
    EXPECT_EQ(branch.parentID, first.id);
    EXPECT_EQ(conversation(m.store, c)->activeLeafID, branch.id);
    // The active path runs from the root to the active leaf. "two" is still stored, but it sits on
    // the other branch and so is not on the path.
    EXPECT_EQ(ids(activePath(m.store, c, std::nullopt)), (IDs{first.id, branch.id}));

    // No parent is passed, so the tool message hangs under the leaf, which the branch above has
    // just moved to "three".
    const auto tool = appendToolMessage(m.store, c, "42", "call-1", "calc", true, at(170));
    EXPECT_EQ(tool.parentID, branch.id);
    EXPECT_EQ(tool.role, Role::tool);
    EXPECT_EQ(message(m.store, tool.id), tool);

    // With no leaf to follow, the first message of a conversation becomes a root, even when it is
    // a tool message.
    const std::string empty = testing::newConversation(m.store).id;
    EXPECT_FALSE(appendToolMessage(m.store, empty, "x", "id", "t", false, at(1)).parentID);
}

TEST_F(MessageWrites, BadParentsAndConversationsWriteNothing) {
    const std::string other = testing::newConversation(m.store).id;
    const auto foreign = testing::user(m.store, other, "elsewhere", 1);
    // Counted after the foreign message is stored, so that row belongs to the baseline and the
    // failing calls below must add nothing to it.
    const auto before = m.count("message");
    EXPECT_EQ(storeError([&] { (void)testing::user(m.store, c, "x", 2, foreign.id); }),
              ZorvaStoreError::invalidOperation(
                  "A message can only follow a message of the same conversation."));
    // A parent that does not exist gives notFound, unlike the parent above, which exists but in
    // another conversation and gives invalidOperation.
    EXPECT_EQ(storeError([&] { (void)begin(2, std::string("nope")); }),
              ZorvaStoreError::notFound("This message"));
    EXPECT_EQ(storeError([&] { (void)testing::user(m.store, "nope", "x", 2); }),
              ZorvaStoreError::notFound("This conversation"));
    EXPECT_EQ(
        storeError([&] { (void)appendToolMessage(m.store, "nope", "x", "i", "t", false, at(1)); }),
        ZorvaStoreError::notFound("This conversation"));
    EXPECT_EQ(m.count("message"), before);
    // Each write to this conversation failed, so its leaf must still be unset.
    EXPECT_FALSE(conversation(m.store, c)->activeLeafID);
}

TEST_F(MessageWrites, AttachmentsShareFilesAndAnOversizedOneLeavesNothing) {
    // Both drafts hold the same bytes under different names: two attachment rows, but one hash and
    // one file in the blob store.
    const auto message = appendUserMessage(
        m.store, c, "files", {testing::draft("../a.txt", "same"), testing::draft("b.txt", "same")},
        std::nullopt, at(1));
    const auto rows = attachmentsOfMessage(m.store, message.id);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].sha256, rows[1].sha256);
    // std::min makes the check independent of row order. Had the "../" been kept, "../a.txt" would
    // sort first and the comparison would fail.
    EXPECT_EQ(std::min(rows[0].filename, rows[1].filename), "a.txt") << "made safe";
    EXPECT_EQ(rows[0].createdAt, at(1));
    EXPECT_EQ(m.store.blobs().files().size(), 1U);

    testing::TemporaryStore small(10);
    const std::string sc = testing::newConversation(small.store).id;
    // The second attachment has 11 bytes against the store's 10, while "tiny" with 4 fits. The
    // failure must also take back the message and the attachment that fitted.
    const auto error = storeError([&] {
        (void)appendUserMessage(
            small.store, sc, "big",
            {testing::draft("ok.txt", "tiny"), testing::draft("big.txt", std::string(11, 'x'))},
            std::nullopt, at(1));
    });
    EXPECT_EQ(error.errorCase(), ZorvaStoreError::Case::attachmentTooLarge);
    EXPECT_TRUE(allMessages(small.store, sc).empty());
    small.store.read([](Database &db) {
        EXPECT_EQ(db.fetchValue<std::int64_t>("SELECT COUNT(*) FROM attachment"), 0);
    });
}

TEST_F(MessageWrites, StreamingRewritesThenFinalisesWithUsage) {
    const auto question = testing::user(m.store, c, "q", 200);
    const auto answer = begin(201);
    EXPECT_EQ(answer.parentID, question.id);
    EXPECT_EQ(answer.completion.status, MessageStatus::streaming);
    EXPECT_EQ(answer.model, testing::testModel());
    updateStreaming(m.store, answer.id, "par", "think", at(202));
    // Each update carries the full text so far and replaces the previous one; nothing is appended.
    updateStreaming(m.store, answer.id, "partial", "thinking", at(203));
    const auto streaming = *message(m.store, answer.id);
    EXPECT_EQ(streaming.completion.text, "partial");
    EXPECT_EQ(streaming.completion.reasoningSummary, "thinking");
    // A text edit is dropped without an error while the answer streams, as the stream owns the
    // text until it is finalised.
    setMessageText(m.store, answer.id, "ignored", at(204));
    EXPECT_EQ(message(m.store, answer.id)->completion.text, "partial");

    MessageCompletion done;
    done.text = "final";
    // Finalising with the status still at streaming stores complete, so a finished answer cannot
    // be left looking live.
    done.status = MessageStatus::streaming;
    done.usage = core::TokenUsage{};
    done.usage->inputTokens = 10;
    done.usage->outputTokens = 20;
    done.usage->cacheWriteTokens = 5;
    done.cost = cost(0.25, core::CostEstimate::Basis::estimatedFromUsage);
    const auto finished =
        finalizeAssistantMessage(m.store, answer.id, done, RecordUsage::yes, at(210));
    EXPECT_EQ(finished.completion.status, MessageStatus::complete);
    EXPECT_EQ(finished.completion.text, "final");
    EXPECT_EQ(finished.updatedAt, at(210));
    // The returned record must equal the stored row, so callers can use it without reading again.
    EXPECT_EQ(*message(m.store, answer.id), finished);
    EXPECT_EQ(conversation(m.store, c)->updatedAt, at(210));
    const auto usage = usageRecords(m.store, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(usage.size(), 1U);
    EXPECT_EQ(usage[0].inputTokens, 10);
    EXPECT_EQ(usage[0].outputTokens, 20);
    EXPECT_EQ(usage[0].costUSD, 0.25);
    EXPECT_EQ(usage[0].origin, UsageOrigin::conversation);
    EXPECT_EQ(usage[0].originID, c);

    // An update that arrives after finalising is ignored without an error, so a late write cannot
    // undo the final text.
    updateStreaming(m.store, answer.id, "late", "", at(220));
    EXPECT_EQ(message(m.store, answer.id)->completion.text, "final");
    // The same edit call that was ignored during streaming takes effect now that the answer is
    // complete.
    setMessageText(m.store, answer.id, "edited", at(221));
    EXPECT_EQ(message(m.store, answer.id)->completion.text, "edited");
}

TEST_F(MessageWrites, FinaliseRulesForUsageRolesAndStatuses) {
    const auto question = testing::user(m.store, c, "q", 1);
    EXPECT_EQ(storeError([&] {
                  (void)finalizeAssistantMessage(m.store, question.id, {}, RecordUsage::yes, at(2));
              }),
              ZorvaStoreError::invalidOperation("Only an assistant message can be finalized."));
    EXPECT_EQ(storeError([&] {
                  (void)finalizeAssistantMessage(m.store, "nope", {}, RecordUsage::yes, at(2));
              }),
              ZorvaStoreError::notFound("This message"));

    // Carries a cost but no token usage, which is enough for a usage row.
    const MessageCompletion costOnly = completionWithCost();
    MessageCompletion stopped;
    stopped.status = MessageStatus::stopped;
    stopped.text = "half";
    (void)finalizeAssistantMessage(m.store, begin(2).id, {}, RecordUsage::yes, at(3));
    // Recording was asked for, but an empty completion has nothing to record.
    EXPECT_EQ(m.count("usage"), 0) << "neither usage nor cost";
    (void)finalizeAssistantMessage(m.store, begin(4).id, costOnly, RecordUsage::no, at(5));
    EXPECT_EQ(m.count("usage"), 0) << "not asked";
    const auto paid =
        finalizeAssistantMessage(m.store, begin(6).id, costOnly, RecordUsage::yes, at(7));
    // Without token usage the row still gets a token count of 0, next to the basis of the cost.
    EXPECT_EQ(m.text("SELECT outputTokens || '/' || costBasis FROM usage"), "0/reportedByProvider");
    // A stopped answer takes a later finalisation all the same.
    const auto again = finalizeAssistantMessage(m.store, paid.id, stopped, RecordUsage::no, at(8));
    EXPECT_EQ(again.completion.status, MessageStatus::stopped);
    EXPECT_EQ(again.completion.text, "half");
    // No model: no usage row.
    const auto modelless = begin(9);
    // The model is cleared with direct SQL because begin() always passes one.
    m.store.write([&](Database &db) {
        db.execute("UPDATE message SET model = NULL WHERE id = ?", {modelless.id});
    });
    (void)finalizeAssistantMessage(m.store, modelless.id, costOnly, RecordUsage::yes, at(10));
    // Still the single row from the paid answer: neither the repeated finalisation nor the answer
    // without a model added one.
    EXPECT_EQ(m.count("usage"), 1);
}

// An answer finalised again (stopped after it completed, say) was paid for once.
TEST_F(MessageWrites, ASecondFinalisationRecordsNoSecondUsage) {
    const MessageCompletion costOnly = completionWithCost();
    const auto answer = begin(1);
    (void)finalizeAssistantMessage(m.store, answer.id, costOnly, RecordUsage::yes, at(2));
    (void)finalizeAssistantMessage(m.store, answer.id, costOnly, RecordUsage::yes, at(3));
    EXPECT_EQ(m.count("usage"), 1);
    // The sum guards the amount as well as the row count: a second charge added to the same row
    // would give 0.2.
    EXPECT_EQ(m.text("SELECT CAST(SUM(costUSD) AS TEXT) FROM usage"), "0.1");

    // A first finalisation that kept no usage leaves the next one to record it.
    const auto unrecorded = begin(4);
    (void)finalizeAssistantMessage(m.store, unrecorded.id, costOnly, RecordUsage::no, at(5));
    (void)finalizeAssistantMessage(m.store, unrecorded.id, costOnly, RecordUsage::yes, at(6));
    (void)finalizeAssistantMessage(m.store, unrecorded.id, costOnly, RecordUsage::yes, at(7));
    // One row for each of the two answers. The second answer was finalised three times: the first
    // kept no usage, the next recorded it and the last found it already recorded.
    EXPECT_EQ(m.count("usage"), 2);
}

// Recovery tells leftovers from running answers by the store's set of live answers: a streaming
// message that is not in the set is stopped, and one that is in it is left alone.
TEST_F(MessageWrites, RecoveryStopsLeftoverAnswersButNotLiveOnes) {
    const auto leftOver = begin(1);
    updateStreaming(m.store, leftOver.id, "partial", "r", at(2));
    const auto live = begin(3);
    // The first answer is finalised here (failing), the second still streams.
    EXPECT_THROW((void)finalizeAssistantMessage(m.store, testing::user(m.store, c, "u", 4).id, {},
                                                RecordUsage::no, at(5)),
                 ZorvaStoreError);
    m.store.liveAnswers().erase(leftOver.id); // as if its process had ended
    EXPECT_EQ(recoverInterruptedMessages(m.store, at(6)), 1);
    EXPECT_EQ(message(m.store, live.id)->completion.status, MessageStatus::streaming);
    const auto recovered = *message(m.store, leftOver.id);
    EXPECT_EQ(recovered.completion.status, MessageStatus::stopped);
    // A recovered answer gets cancelled as its stop reason and keeps the text of its last update.
    EXPECT_EQ(recovered.completion.stopReason, core::StopReason::cancelled);
    EXPECT_EQ(recovered.completion.text, "partial");
    // A second run finds nothing: one answer is already stopped and the other still counts as
    // live.
    EXPECT_EQ(recoverInterruptedMessages(m.store, at(7)), 0);

    // A fresh store (start-up) knows no live answer and stops both.
    const ZorvaStore reopened(m.directory / "zorva.sqlite", std::nullopt,
                              ZorvaStore::Options(1000, 10));
    // One, not two, because the first answer was already stopped above. The second was live in the
    // old store's set, which this store does not share.
    EXPECT_EQ(recoverInterruptedMessages(reopened, at(8)), 1);
}

// A process streaming an answer is killed; the next start recovers the last committed text.
TEST(MessageWritesCrash, AnAnswerKilledMidStreamIsStoppedWithItsLastCommittedText) {
    testing::TemporaryDirectory dir;
    const auto database = dir / "zorva.sqlite";
    const ZorvaStore::Options options(1000, 10);
    std::string answerID;
    {
        // This store goes out of scope before the child is started, as an SQLite connection must
        // not be carried across a fork. The child and the final check each open their own.
        const ZorvaStore store(database, std::nullopt, options);
        const std::string c = testing::newConversation(store).id;
        answerID = beginAssistantMessage(store, c, testing::testModel(), std::nullopt, at(1)).id;
    }
    const int status = testing::killWhenReady([&](int readyFD) {
        const ZorvaStore store(database, std::nullopt, options);
        std::string text;
        // The loop has no exit, so the child ends by the signal. It keeps writing after it reports
        // ready at 200, which lets the kill land at any point of an update.
        for (int i = 0;; ++i) {
            text += "token" + std::to_string(i) + " ";
            updateStreaming(store, answerID, text, "", at(2 + i));
            if (i == 200) {
                testing::tellReady(readyFD);
            }
        }
    });
    // WTERMSIG has a meaning only when the child was ended by a signal, so this has to hold first.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    const ZorvaStore store(database, std::nullopt, options);
    // The file is checked before recovery writes to it, so damage from the kill would not be
    // blamed on recovery.
    EXPECT_TRUE(store.quickCheck().empty());
    EXPECT_EQ(recoverInterruptedMessages(store, at(1e6)), 1);
    const auto recovered = *message(store, answerID);
    EXPECT_EQ(recovered.completion.status, MessageStatus::stopped);
    EXPECT_EQ(recovered.completion.stopReason, core::StopReason::cancelled);
    // The last committed rewrite: whole tokens, the count matching its last update time.
    const std::string &text = recovered.completion.text;
    // The child reported ready after 201 updates, so the text is far longer than this. The bound
    // also keeps the size() - 2 below from wrapping around.
    ASSERT_GE(text.size(), 200U);
    ASSERT_EQ(text.back(), ' ');
    // Each token ends in exactly one space, so counting spaces counts tokens.
    const std::size_t tokens = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    // Numbering starts at 0, so the last token carries the count minus one. For "token0 token1 "
    // there are 2 spaces, rfind starts at 12 and finds 7, and the rest is "token1 ". A torn or
    // mixed text would break this match.
    EXPECT_EQ(text.substr(text.rfind("token", text.size() - 2)),
              "token" + std::to_string(tokens - 1) + " ");
    EXPECT_TRUE(store.quickCheck().empty());
}

} // namespace messageWritesTests
} // namespace
} // namespace zorva::persistence
