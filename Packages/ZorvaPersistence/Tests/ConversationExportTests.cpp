/*
 * Checks the two exports of a conversation: a structured document, also written as JSON, that can
 * hold the whole message tree, and a Markdown transcript of the active path. Tests build branches
 * through the store's own operations and use direct SQL for states those do not produce. Selecting
 * a branch before exporting decides what the transcript contains. Error texts are covered too,
 * including the masking of a held key when a stored error is read.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Export/ConversationExport.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {
namespace conversationExportTests {

using testing::at;
using BranchPoint = ConversationExport::BranchPoint;

// Joins the lines of an error message with spaces, the way the transcript is expected to print it.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Each test starts with one conversation that has a fixed model, system prompt and creation time.
class ConversationExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The creation time counts seconds from 2001-01-01 UTC: 9190 days and 9.5 hours are
        // 794,050,200 seconds, which gives the 2026-03-01T09:30:00Z expected in the transcripts.
        c = createConversation(m.store, "", testing::testModel("gpt-x"), "Be kind.", {},
                               std::nullopt, core::TruncationStrategy::dropOldest, true,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               core::dates::fromSecondsSinceReferenceDate(794'050'200))
                .id;
    }
    // Writes straight to the tables, to set up rows that the store's functions would not leave
    // behind.
    void set(const std::string &sql, const StatementArguments &arguments) {
        m.store.write([&](Database &db) { db.execute(sql, arguments); });
    }
    testing::FileStore m;
    std::string c;
};

TEST_F(ConversationExportTest, TheDocumentKeepsTheWholeTreeAndItsBranchPoints) {
    // The finished tree has two roots: q1 with the answers a1 and a2, and q2 with the answer a3.
    const auto q1 =
        appendUserMessage(m.store, c, "q1", {testing::draft("a.txt", "A")}, std::nullopt, at(1));
    const auto a1 = beginAssistantMessage(m.store, c, testing::testModel(), std::nullopt, at(2));
    const auto a2 = regenerate(m.store, a1.id, std::nullopt, at(3));
    // The attachment of q1 is not carried over, so each question ends up with exactly one.
    const auto q2 = editAndResend(m.store, q1.id, "q2", {testing::draft("b.txt", "B")},
                                  KeepAttachments::no, at(4));
    const auto a3 = beginAssistantMessage(m.store, c, testing::testModel(), std::nullopt, at(5));
    (void)selectBranch(m.store, a2.id);

    const auto whole = conversationExport(m.store, c, ActivePathOnly::no, at(9));
    EXPECT_EQ(whole.format, "tevk-zorva-conversation/1");
    // The path runs from the root to the active leaf. Selecting a2 took it away from a3, which had
    // been the newest leaf.
    EXPECT_EQ(whole.activePath, (std::vector{q1.id, a2.id}));
    EXPECT_EQ(whole.messages.size(), 5U);
    EXPECT_EQ(whole.attachments.size(), 2U);
    // Each entry names the parent, the children and the child on the active path. The roots form a
    // branch point without a parent; a3 has no sibling and adds none.
    std::vector<BranchPoint> expected{{std::nullopt, {q1.id, q2.id}, q1.id},
                                      {q1.id, {a1.id, a2.id}, a2.id}};
    // The export orders branch points by their first child's id. Ids are not known in advance, so
    // the expected list is sorted by the same rule.
    std::sort(expected.begin(), expected.end(),
              [](const auto &x, const auto &y) { return x.childIDs[0] < y.childIDs[0]; });
    EXPECT_EQ(whole.branchPoints, expected);

    const auto shown = conversationExport(m.store, c, ActivePathOnly::yes, at(9));
    EXPECT_EQ(shown.messages.size(), 2U);
    EXPECT_EQ(shown.attachments.size(), 1U) << "attachments of other branches are left out";
    // Branch points stay complete even when messages are left out, so they can name ids that are
    // not in the exported message list.
    EXPECT_EQ(shown.branchPoints, expected);

    const auto json =
        core::JSONValue::parse(exportConversationJSON(m.store, c, ActivePathOnly::no));
    ASSERT_TRUE(json);
    const auto &points = json->objectValue()->at("branchPoints").arrayValue();
    ASSERT_EQ(points->size(), 2U);
    for (const auto &point : *points) {
        // The root branch point, recognised by its first child q1, leaves the parentID key out
        // instead of writing null; the other one must have it.
        EXPECT_EQ(point.objectValue()->contains("parentID"),
                  *point.objectValue()->at("childIDs").arrayValue()->at(0).stringValue() != q1.id);
    }
    EXPECT_EQ(*json->objectValue()->at("format").stringValue(), "tevk-zorva-conversation/1");
    (void)a3;
}

TEST_F(ConversationExportTest, MarkdownTranscriptIsExact) {
    // The file name contains a pipe, a backslash and line breaks, which would disturb the Markdown
    // list item if printed unchanged.
    const auto q = appendUserMessage(m.store, c, "Hello?",
                                     {AttachmentDraft(AttachmentKind::file, "a|b\\c\r\nd\re.txt",
                                                      "text/plain", {1, 2, 3}, std::nullopt)},
                                     std::nullopt, at(1));
    const auto first = beginAssistantMessage(m.store, c, testing::testModel(), std::nullopt, at(2));
    // This answer fails without an error. Regenerating it below moves it off the active path, so
    // the first transcript shows it merely as one of 2 alternatives.
    MessageCompletion failed;
    failed.status = MessageStatus::failed;
    (void)finalizeAssistantMessage(m.store, first.id, failed, RecordUsage::no, at(3));
    const auto answer = regenerate(m.store, first.id, std::nullopt, at(4));
    MessageCompletion done;
    done.text = "Hi.";
    done.reasoningSummary = "one\n\nthree\r\nsame";
    // The model the provider reported takes precedence over the requested one in the heading.
    done.reportedModel = "gpt-x-2025";
    // The argument contains three backticks, so the code block around it needs a fence of four to
    // stay closed in the right place.
    done.toolCalls = {core::ToolCall{"call-1", "search", *core::JSONValue::parse(R"({"q":"```"})"),
                                     std::nullopt}};
    (void)finalizeAssistantMessage(m.store, answer.id, done, RecordUsage::no, at(5));
    // An empty tool result still gets its heading and an empty code block.
    const auto tool = appendToolMessage(m.store, c, "", "call-1", "search", false, at(6));
    const auto stopped =
        beginAssistantMessage(m.store, c, testing::testModel("gpt-y"), std::nullopt, at(7));
    // This answer carries an error but its status is stopped. The status decides the note, so the
    // error text does not appear in the transcript.
    MessageCompletion halted;
    halted.status = MessageStatus::stopped;
    halted.error = core::ZorvaError::network("line one\nline two");
    (void)finalizeAssistantMessage(m.store, stopped.id, halted, RecordUsage::no, at(8));
    // Never finalized, so it is still streaming at export. Its model is then removed, which leaves
    // the heading as plain "Assistant".
    const auto streaming =
        beginAssistantMessage(m.store, c, testing::testModel("gpt-z"), std::nullopt, at(9));
    set("UPDATE message SET model = NULL WHERE id = ?", {streaming.id});
    // Names stored before the name rules, or by an older version, still export on one line.
    set("UPDATE attachment SET filename = ? WHERE messageID = ?", {"a|b\\c\r\nd\re.txt", q.id});
    (void)tool;

    // Compared as one string, so blank lines and the order of notes, reasoning, text and tool
    // calls are part of the expectation.
    const std::string expected = std::string("# Conversation\n\n") +
                                 "- Created: 2026-03-01T09:30:00Z\n"
                                 "- Model: gpt-x (OpenAI)\n\n"
                                 "## System\n\nBe kind.\n\n" +
                                 "## You\n\n"
                                 "- Attachment: a\\|b\\\\c d\re.txt (text/plain, 3 bytes)\n\n"
                                 "Hello?\n\n"
                                 "## Assistant (gpt-x-2025)\n\n"
                                 "_One of 2 alternatives at this point._\n\n"
                                 "> one\n> \n> three\r\nsame\n\n"
                                 "Hi.\n\n"
                                 "Tool call `search`:\n\n"
                                 "````json\n" +
                                 core::JSONValue::parse(R"({"q":"```"})")->serialized(true) +
                                 "\n````\n\n"
                                 "## Tool result (search)\n\n"
                                 "```\n\n```\n\n"
                                 "## Assistant (gpt-y)\n\n"
                                 "_Stopped before the end._\n\n"
                                 "## Assistant\n\n"
                                 "_Still being written when exported._\n\n";
    EXPECT_EQ(exportConversationMarkdown(m.store, c), expected);

    // A failed answer, with and without an error.
    (void)selectBranch(m.store, first.id);
    // The failed answer is now the active leaf. It was stored without an error, so the transcript
    // falls back to "unknown error".
    std::string failedText = exportConversationMarkdown(m.store, c);
    EXPECT_NE(failedText.find("_Failed: unknown error_\n\n"), std::string::npos) << failedText;
    // Finalizing the same message again replaces its outcome, this time with an error of two lines
    // that must be printed on one.
    MessageCompletion withError = failed;
    withError.error = core::ZorvaError::network("line one\nline two");
    (void)finalizeAssistantMessage(m.store, first.id, withError, RecordUsage::no, at(10));
    failedText = exportConversationMarkdown(m.store, c);
    EXPECT_NE(failedText.find("_Failed: " + oneLine(withError.error->message()) + "_\n\n"),
              std::string::npos)
        << failedText;
}

// A failed answer kept before its key was held shows and exports the key masked.
TEST_F(ConversationExportTest, AStoredFailureQuotingAHeldKeyIsMaskedWhenRead) {
    const std::string key = "ep-Vn4Kq8Zr2Tx6Wm9Bc3Hy7Ld5";
    // Imitates a provider that quotes a key partly hidden: the first 12 characters, eight
    // asterisks and the last 4.
    const std::string quoted = key.substr(0, 12) + "********" + key.substr(key.size() - 4);
    (void)appendUserMessage(m.store, c, "Hello?", {}, std::nullopt, at(1));
    const auto answer =
        beginAssistantMessage(m.store, c, testing::testModel(), std::nullopt, at(2));
    MessageCompletion failed;
    failed.status = MessageStatus::failed;
    // This first error is replaced by the direct update below, which stores the key without its
    // first four characters.
    failed.error = core::ZorvaError::unauthorized("Incorrect API key provided: " + quoted);
    (void)finalizeAssistantMessage(m.store, answer.id, failed, RecordUsage::no, at(3));
    set("UPDATE message SET error = ? WHERE id = ?",
        {core::ZorvaError::unauthorized("Bad key " + key.substr(4)).toJSON().serialized(false),
         answer.id});
    // The key is held after the error was stored, so masking while writing could not have caught
    // it; it has to happen on reading.
    core::heldKeys().hold(key);

    const auto read = message(m.store, answer.id);
    ASSERT_TRUE(read && read->completion.error);
    // The stored part of the key is replaced as a whole by three bullets, although it is not the
    // complete key.
    EXPECT_EQ(read->completion.error->text(), "Bad key \u2022\u2022\u2022");
    for (const auto &text : {exportConversationMarkdown(m.store, c),
                             exportConversationJSON(m.store, c, ActivePathOnly::no)}) {
        // Looks for eight characters from the stored part of the key, so a partly masked key would
        // be noticed as well.
        EXPECT_EQ(text.find(key.substr(4, 8)), std::string::npos) << text;
        // Makes sure the error was exported at all; without it, the check above would also pass on
        // a transcript with no error in it.
        EXPECT_NE(text.find("Bad key"), std::string::npos) << text;
    }
}

TEST_F(ConversationExportTest, AConversationWithoutALeafAndAMissingOne) {
    (void)testing::user(m.store, c, "q", 1);
    (void)editAndResend(m.store, allMessages(m.store, c)[0].id, "q2", {}, KeepAttachments::no,
                        at(2));
    set("UPDATE conversation SET activeLeafID = NULL, systemPrompt = '', title = 'T' WHERE id = ?",
        {c});
    // Without an active leaf there is no active path, so an export limited to that path has no
    // messages.
    const auto document = conversationExport(m.store, c, ActivePathOnly::yes, at(3));
    EXPECT_TRUE(document.activePath.empty());
    EXPECT_TRUE(document.messages.empty());
    // The two roots are still a branch point, but neither child is marked as active.
    ASSERT_EQ(document.branchPoints.size(), 1U);
    EXPECT_FALSE(document.branchPoints[0].activeChildID);
    // The transcript follows the active path too, so just the title and the header lines remain.
    EXPECT_EQ(exportConversationMarkdown(m.store, c),
              "# T\n\n- Created: 2026-03-01T09:30:00Z\n- Model: gpt-x (OpenAI)\n\n");
    // An unknown conversation is an error in all three exports, not an empty document.
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { (void)conversationExport(m.store, "nope", ActivePathOnly::no, at(1)); },
             [&] { (void)exportConversationJSON(m.store, "nope", ActivePathOnly::no); },
             [&] { (void)exportConversationMarkdown(m.store, "nope"); }}) {
        EXPECT_THROW(call(), ZorvaStoreError);
    }
}

} // namespace conversationExportTests
} // namespace
} // namespace zorva::persistence
