// The chat screen's code actions, context notes, empty state and summary sheet on the real
// application model and controller over a store file; answers come from a vendor stand-in on
// 127.0.0.1 through the application's own transport.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/CodeActions.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextNotes.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextSummarySheet.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace chatScreenPartsTests {

using core::ModelRef;
using core::ProviderKind;
using testing::await;
using testsupport::WireReply;

// ---- The compare search, without a screen ----

CodeBlockEntry block(std::optional<std::string> language, std::string text) {
    return {std::move(language), std::move(text)};
}

// The search starts at the last block whose text equals the code and walks back to the nearest one
// of the same language. If there is none, it takes the block directly before; a block at the
// start, or a text that isn't found, has no partner.
TEST(CodeComparePartner, FindsTheNearestEarlierBlockOfTheSameLanguage) {
    struct Case {
        const char *name;
        std::vector<CodeBlockEntry> blocks;
        std::string code;
        std::optional<std::string> language;
        // Empty when there is nothing to compare with.
        std::optional<CodeBlockEntry> partner;
    };
    // Three rows traced: "C" is found at index 2, and "json" at 0 matches "JSON" although the yaml
    // block at 1 is nearer. "z" without a language, at index 4, passes over "go" and takes the
    // block at 2, whose empty language counts as none. "dup" is found at index 2, not 0, so the
    // block before it, "mid", is its partner.
    const std::vector<Case> cases = {
        {"falls back to the block right before",
         {block("py", "a"), block("rust", "b")},
         "b",
         "rust",
         block("py", "a")},
        {"the same language case-insensitively wins over a nearer block",
         {block("json", "A"), block("yaml", "B"), block("JSON", "C")},
         "C",
         "JSON",
         block("json", "A")},
        {"no language pairs with none or empty",
         {block(std::nullopt, "x"), block("py", "y"), block("", "e"), block("go", "g"),
          block(std::nullopt, "z")},
         "z",
         std::nullopt,
         block("", "e")},
        {"no language without a partner of none takes the one before",
         {block("py", "y"), block(std::nullopt, "z")},
         "z",
         std::nullopt,
         block("py", "y")},
        {"a repeated text is found at its last copy, and the earlier copy can partner it",
         {block("c", "same"), block("c", "same")},
         "same",
         "c",
         block("c", "same")},
        {"the later copy is the reference point whichever was chosen",
         {block("c", "dup"), block("c", "mid"), block("c", "dup")},
         "dup",
         "c",
         block("c", "mid")},
        {"the first block has no partner",
         {block("c", "first"), block("c", "x")},
         "first",
         "c",
         std::nullopt},
        {"a text found nowhere", {block("c", "a"), block("c", "b")}, "zzz", "c", std::nullopt},
        {"no blocks at all", {}, "a", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // The row's name is printed on failure, and the remaining rows still run.
        EXPECT_EQ(comparisonPartner(c.blocks, c.code, c.language), c.partner) << c.name;
    }
}

persistence::MessageRecord message(std::string id, core::PromptMessage::Role role,
                                   std::string text) {
    // Fields not set here keep their defaults; the tests read only the role, the text and the
    // blocks within it.
    persistence::MessageRecord record;
    record.id = std::move(id);
    record.role = role;
    record.completion.text = std::move(text);
    return record;
}

TEST(CodeComparePartner, GathersEveryLoadedMessageAndTheLiveText) {
    using Role = core::PromptMessage::Role;
    // Covers a block written by the user, one inside a quotation, and a message whose stored text
    // is out of date while it streams.
    const std::vector<persistence::MessageRecord> messages = {
        message("u1", Role::user, "Mine:\n\n```json\n{}\n```"),
        message("a1", Role::assistant, "Two:\n\n```yaml\nb: 1\n```\n\n> ```sh\n> ls\n> ```"),
        message("a2", Role::assistant, "stored text, not shown while streaming\n```c\nx\n```"),
    };
    // While "a2" streams, the live text stands in for its stored text, so the list ends in the
    // JSON block and "x" doesn't appear. The quoted block is found with its quote marks removed:
    // "ls", not "> ls".
    EXPECT_EQ(conversationCodeBlocks(messages, "a2", "Live:\n\n```JSON\n[1]\n```"),
              (std::vector<CodeBlockEntry>{block("json", "{}"), block("yaml", "b: 1"),
                                           block("sh", "ls"), block("JSON", "[1]")}));
    // With no streaming message the stored text of "a2" counts again, and its block is the last.
    EXPECT_EQ(conversationCodeBlocks(messages, std::nullopt, "").back(), block("c", "x"));
}

// ---- Texts ----

TEST(ContextNotesContent, CountsEnterAsPlainIntegersWithTheirPlural) {
    EXPECT_EQ(ContextNotesContent::leftOutText(1),
              QStringLiteral("1 earlier message was left out to fit the context window."));
    EXPECT_EQ(ContextNotesContent::leftOutText(12),
              QStringLiteral("12 earlier messages were left out to fit the context window."));
    EXPECT_EQ(ContextNotesContent::summarizedText(1),
              QStringLiteral("1 earlier message no longer fit. The model was given a summary "
                             "instead. Read it"));
    EXPECT_EQ(ContextNotesContent::summarizedText(12),
              QStringLiteral("12 earlier messages no longer fit. The model was given a summary "
                             "instead. Read it"));
    // A grouped number such as "1,500" would fail here: the first five characters have to be the
    // four digits and a space.
    EXPECT_EQ(ContextNotesContent::leftOutText(1500).left(5), QStringLiteral("1500 "));
}

// Only the count, the generation and the text vary. The message "m42", the date and the writer are
// fixed, and the tests below rely on them in the identity and the formatted dates.
core::ContextSummary summaryOf(std::int64_t covered, std::int64_t generation,
                               std::string text = "Earlier, we chose SQLite.") {
    return core::ContextSummary(std::move(text), covered, "m42",
                                core::Date(std::chrono::seconds(1'767'625'440)),
                                ModelRef(ProviderKind::openAI, "gpt-writer"), generation);
}

TEST(ContextSummarySheet, ExplainsWhatTheModelReceives) {
    struct Case {
        std::int64_t covered;
        std::int64_t generation;
        std::string start;
        std::string end;
    };
    // The part shared by all rows. It ends in the "D" passed as the date, so each row adds only
    // its count in front and its ending behind.
    const std::string middle =
        " of this conversation no longer fit in the model's context. They are still here in the "
        "conversation; the model is given this summary of them. It was written by Writer on D";
    // Zero takes the plural, as 12 does, and 1500 has no separator. The ending counts earlier
    // generations: 1 gives "1 earlier summary", 3 gives the plural, and 0 or a negative value such
    // as -2 adds just the full stop.
    for (const Case &c :
         {Case{1, 0, "The first 1 message", "."}, Case{0, 0, "The first 0 messages", "."},
          Case{1500, 1, "The first 1500 messages", ", folding 1 earlier summary."},
          Case{12, 3, "The first 12 messages", ", folding 3 earlier summaries."},
          Case{12, -2, "The first 12 messages", "."}}) {
        EXPECT_EQ(
            ContextSummarySheet::explanation(summaryOf(c.covered, c.generation), "Writer", "D"),
            c.start + middle + c.end);
    }
    // The parts are the message, the number of messages covered and the generation, so a summary
    // that was folded again gets a different identity even for the same message.
    EXPECT_EQ(ContextSummarySheet::identity(summaryOf(12, 1)), "m42#12#1");
    // 2026-01-05 15:04 UTC, medium date and short time.
    EXPECT_EQ(formatDate(summaryOf(1, 0).createdAt, "en_US", "UTC"), "Jan 5, 2026, 3:04\u202FPM");
    EXPECT_EQ(formatDate(summaryOf(1, 0).createdAt, "de_DE", "UTC"), "05.01.2026, 15:04");
}

TEST(ContextSummarySheet, ShowsTheTextAndLeavesClosingToThePresenter) {
    int forgets = 0;
    // The callback only counts. Whatever closes the sheet has to come from outside, so the sheet
    // must still be visible after both activations below.
    ContextSummarySheet sheet(summaryOf(2, 0, ""), QStringLiteral("gpt-writer"),
                              [&] { ++forgets; });
    sheet.resize(620, 680);
    sheet.show();
    // An empty text still shows its card.
    EXPECT_EQ(sheet.card()->objectName(), QStringLiteral("context-summary-text"));
    EXPECT_TRUE(sheet.card()->isVisible());
    EXPECT_EQ(sheet.text()->toPlainText(), QString());
    EXPECT_TRUE(sheet.notice()->messageText()->text().contains(QStringLiteral("gpt-writer")));
    QTest::mouseClick(sheet.forgetButton(), Qt::LeftButton);
    // The button has to work from the keyboard as well; with the mouse click before, that makes
    // two calls.
    sheet.forgetButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.forgetButton(), Qt::Key_Space);
    EXPECT_EQ(forgets, 2);
    EXPECT_TRUE(sheet.isVisible());

    // Outside text stays plain, and a long one scrolls inside the sheet.
    ContextSummarySheet markup(
        summaryOf(2, 0, "<b>bold</b> <img src=\"http://x/y.png\">\n" + std::string(20'000, 'w')),
        QStringLiteral("m"), [] {});
    // The tags come back as characters, so the text was not read as markup and the image in it is
    // not an element of the document.
    EXPECT_TRUE(markup.text()->toPlainText().startsWith(QStringLiteral("<b>bold</b>")));
}

// ---- On the application model and a controller ----

std::string escaped(const std::string &text) {
    // Makes the text fit inside a JSON string: a line feed becomes a backslash and an "n", and
    // quotes and backslashes get a backslash in front. Other control characters pass unchanged, so
    // an answer containing a tab, for example, would not be valid JSON.
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// An answer streamed as one text delta; held after it when `gate` is given.
WireReply answer(const std::string &text, testsupport::Gate *gate = nullptr) {
    // The body is replaced by two pieces, the chunk with the whole text and the end marker, so
    // that the gate can hold the stream between them.
    WireReply reply = WireReply::events("");
    reply.pieces = {"data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
                    "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                        escaped(text) + "\"},\"finish_reason\":null}]}\n\n",
                    "data: [DONE]\n\n"};
    // With a gate the text has arrived while the answer is still being generated, until the test
    // opens the gate. Null sends both pieces without a stop.
    reply.holdAfterFirst = gate;
    return reply;
}

// The "ep-1" here has to equal the id of the endpoint saved in `SetUp`, or the model would have no
// server to go to.
const ModelRef local(ProviderKind::custom, "local-model", "ep-1");
const ModelRef onDevice(ProviderKind::mlx, "tiny-on-device");
const ModelRef cloud(ProviderKind::openAI, "gpt-unlisted");

class ChatScreenParts : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The server has to run before its address is put into the endpoint.
        server.start();
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-1",
                                                                .name = "Local",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        // Loaded after the endpoint is stored, so that the library can find it.
        await(model->library().load());
    }
    void TearDown() override {
        // The screen refers to the chat, so it is destroyed before the chat is closed.
        screen.reset();
        closeChat(*model);
    }

    // Opens a new conversation in a new screen. The returned controller belongs to the model, not
    // to the screen, and is valid only while the chat is open.
    ChatController &openScreen(const ModelRef &ref) {
        const persistence::ConversationRecord conversation = persistence::createConversation(
            *store, "", ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::Date{});
        await(open(*model, conversation));
        ChatController &chat = *model->activeChat();
        screen = std::make_unique<ChatScreen>(*model, chat);
        screen->resize(700, 800);
        screen->show();
        return chat;
    }

    // An absent toast reads as an empty string, so comparing with an expected message fails
    // instead of dereferencing nothing.
    [[nodiscard]] QString toastText() const {
        return model->toast() ? model->toast()->text : QString();
    }

    testsupport::WireServer server;
    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatScreenParts, CompareAndPromptActionsFollowTheConversation) {
    testsupport::Gate &held = server.newGate();
    // The replies answer the requests in this order. The second one is held so that the code
    // actions can be tried in the middle of an answer.
    server.on("POST", "/v1/chat/completions",
              {answer("Here:\n\n```yaml\nb: 1\n```"), answer("Now:\n\n```JSON\n[1]\n```", &held),
               answer("Explained.")});
    ChatController &chat = openScreen(local);
    // Awaited to the end: the user's message and the finished answer make two.
    await(chat.send("Look:\n\n```json\n{}\n```", {}));
    ASSERT_EQ(chat.messages().size(), 2U);
    (void)chat.send("More, please.", {});
    QSignalSpy live(&chat, &ChatController::changed);
    // Checks the text before waiting, since the first delta may already be there. Several changes
    // can come before it, so one signal is not enough.
    while (chat.liveText().empty()) {
        ASSERT_TRUE(live.wait(20'000));
    }
    ASSERT_TRUE(chat.isGenerating());
    // A draft of the user's own, which the code actions must leave alone; the last lines of the
    // test check it.
    screen->change([](ChatScreen::State &s) { s.draftText = "my draft"; });
    // The scroll count and the number of requests are noted here to show later that the refused
    // prompt action changed neither.
    const ChatScreen::State before = screen->state();
    const std::size_t requests = server.received().size();

    // Compare while streaming sees the live text; the user's block partners it by language.
    screen->runCodeAction(CodeAction::compare, "[1]", "JSON");
    // "[1]" exists only in the live text so far. Its partner is the user's "{}" under "json",
    // although the yaml block of the first answer is nearer.
    ASSERT_TRUE(screen->state().comparison);
    EXPECT_EQ(screen->state().comparison->old, "{}");
    EXPECT_EQ(screen->state().comparison->new_, "[1]");
    EXPECT_EQ(screen->state().comparison->language, std::optional<std::string>("JSON"));
    ASSERT_NE(screen->compareSheet(), nullptr);
    auto *sheet = qobject_cast<CodeCompareSheet *>(screen->compareSheet()->content());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->newText(), "[1]");
    QTest::keyClick(screen->compareSheet(), Qt::Key_Escape);
    // The state is cleared after the key press has returned, so this has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->state().comparison; }));

    // The first block and a text found nowhere have nothing to compare with.
    for (const char *code : {"{}", "nowhere"}) {
        // Cleared each time, so the message found afterwards must come from this round.
        model->setToast(std::nullopt);
        screen->runCodeAction(CodeAction::compare, code, "json");
        EXPECT_EQ(toastText(),
                  QStringLiteral("There is no earlier code block in this chat to compare with."));
        EXPECT_EQ(model->toast()->kind, design::Toast::Kind::info);
        EXPECT_FALSE(screen->state().comparison);
    }

    // A prompt action waits for the answer: nothing is sent and nothing scrolls.
    screen->runCodeAction(CodeAction::explain, "[1]", "JSON");
    EXPECT_EQ(toastText(),
              QStringLiteral("Wait for the current answer to finish, or stop it first."));
    EXPECT_EQ(screen->state().scrollTick, before.scrollTick);
    EXPECT_EQ(server.received().size(), requests);

    // Not following, so the finished answer asks for no settle scroll of its own.
    screen->change([](ChatScreen::State &s) { s.follow = false; });
    held.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chat.isGenerating(); }, 20'000));
    // Noted only after the answer has ended, so that the one step expected below comes from the
    // prompt action alone.
    const auto ticks = screen->state().scrollTick;
    screen->runCodeAction(CodeAction::explain, "[1]", "JSON");
    // Sending a prompt action turns following on again and asks for one scroll without animation,
    // all before the call returns.
    EXPECT_TRUE(screen->state().follow);
    EXPECT_FALSE(screen->state().scrollAnimated);
    EXPECT_EQ(screen->state().scrollTick, ticks + 1);
    // Taken from the function that writes the prompts, so the test checks that this text is sent
    // and not how it is worded.
    const std::string expected = *codeActionPrompt(CodeAction::explain, "[1]", std::string("JSON"));
    // Three turns of a question and an answer make six messages; index 4 is the prompt just sent
    // and index 5 its answer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return chat.messages().size() == 6U && !chat.isGenerating(); }, 20'000));
    EXPECT_EQ(chat.messages()[4].completion.text, expected);
    EXPECT_EQ(chat.messages()[5].completion.text, "Explained.");
    EXPECT_EQ(screen->state().draftText, "my draft");
    EXPECT_FALSE(screen->state().comparison);
}

TEST_F(ChatScreenParts, ContextNotesShowThePlanAndPresentTheSummary) {
    openScreen(cloud);
    // A local object, so it is destroyed before `TearDown` resets the screen it works on.
    ContextNotes notes(*screen);
    // The controller has no plan yet: nothing to show.
    EXPECT_TRUE(notes.content().isEmpty());
    EXPECT_FALSE(notes.isVisibleTo(screen.get()));

    notes.render(
        {.summarizing = true, .dropped = std::nullopt, .summary = std::nullopt, .notes = {}});
    EXPECT_EQ(notes.lines(), std::vector<QString>{ContextNotesContent::summarizingText()});
    notes.render({.summarizing = false, .dropped = 1, .summary = std::nullopt, .notes = {}});
    EXPECT_EQ(notes.lines(), std::vector<QString>{QStringLiteral(
                                 "1 earlier message was left out to fit the context window.")});
    // The button exists only with a summary to open; the plain line about dropped messages has
    // none.
    EXPECT_EQ(notes.summaryButton(), nullptr);

    const core::ContextSummary summary = summaryOf(12, 1);
    notes.render({.summarizing = false,
                  .dropped = 12,
                  .summary = summary,
                  .notes = {"Temperature is not supported; left out.", "Top K was lowered."}});
    // With a summary, its line replaces the one about messages left out, though `dropped` is set
    // in both cases. The parameter notes follow in the order given.
    EXPECT_EQ(notes.lines(),
              (std::vector<QString>{
                  QStringLiteral("12 earlier messages no longer fit. The model was given a "
                                 "summary instead. Read it"),
                  QStringLiteral("Temperature is not supported; left out."),
                  QStringLiteral("Top K was lowered.")}));
    // The click below needs real geometry. A height for the width of zero or less means there is
    // none to use, so 200 is taken instead.
    notes.resize(500, notes.heightForWidth(500) > 0 ? notes.heightForWidth(500) : 200);
    notes.show();
    SummaryNoteButton *button = notes.summaryButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("context-summary-open"));
    EXPECT_GE(button->sizeHint().height(), 44);
    // Anywhere on the label: its far corner.
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->width() - 2, button->height() - 2));
    ASSERT_EQ(screen->state().shownSummary, summary);
    ASSERT_NE(notes.summarySheet(), nullptr);
    auto *sheet = qobject_cast<ContextSummarySheet *>(notes.summarySheet()->content());
    ASSERT_NE(sheet, nullptr);
    // The library does not describe the writer: its identifier names it.
    EXPECT_TRUE(sheet->notice()->messageText()->text().contains(
        QStringLiteral("It was written by gpt-writer on ")));
    // The captured summary stays while the controller moves on.
    notes.render({.summarizing = false, .dropped = 3, .summary = summaryOf(3, 0), .notes = {}});
    // The sheet works on the copy in the screen's state. The plan now covers 3 messages, but what
    // the user is reading stays until it is closed.
    EXPECT_EQ(screen->state().shownSummary, summary);
    QTest::keyClick(notes.summarySheet(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->state().shownSummary; }));
    EXPECT_EQ(notes.summarySheet(), nullptr);

    // By the keyboard.
    notes.summaryButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(notes.summaryButton(), Qt::Key_Space);
    // Opened anew, the sheet takes the current plan, so this time it is the summary of 3 messages
    // and not the one of 12.
    EXPECT_EQ(screen->state().shownSummary, summaryOf(3, 0));
    QTest::mouseClick(
        qobject_cast<ContextSummarySheet *>(notes.summarySheet()->content())->doneButton(),
        Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->state().shownSummary; }));
}

TEST_F(ChatScreenParts, ForgettingClosesOnlyWhenTheSummaryIsGone) {
    ChatController &chat = openScreen(cloud);
    ContextNotes notes(*screen);
    const core::ContextSummary summary = summaryOf(4, 0);
    // Stored in the conversation first, so that there is something to forget; setting
    // `shownSummary` below only opens the sheet.
    await(chat.update([&](persistence::ConversationRecord &r) { r.contextSummary = summary; }));
    ASSERT_EQ(chat.conversation().contextSummary, summary);

    // The store refuses: the conversation is gone, so the summary is still read back.
    screen->change([&](ChatScreen::State &s) { s.shownSummary = summary; });
    ASSERT_NE(notes.summarySheet(), nullptr);
    (void)persistence::deleteConversation(*store, chat.conversation().id);
    auto *sheet = qobject_cast<ContextSummarySheet *>(notes.summarySheet()->content());
    // Listens before the click, so the toast can't arrive unnoticed.
    QSignalSpy toasts(model.get(), &AppModel::toastChanged);
    QTest::mouseClick(sheet->forgetButton(), Qt::LeftButton);
    ASSERT_TRUE(toasts.wait(20'000));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(toastText(), QStringLiteral("The summary could not be forgotten. Try again."));
    // A failed update keeps the sheet open, so the user still sees the summary and can try again.
    // Escape closes it without forgetting.
    EXPECT_EQ(screen->state().shownSummary, summary);
    EXPECT_NE(notes.summarySheet(), nullptr);
    QTest::keyClick(notes.summarySheet(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->state().shownSummary; }));
}

TEST_F(ChatScreenParts, ForgettingClearsTheStoredSummaryThenCloses) {
    ChatController &chat = openScreen(cloud);
    ContextNotes notes(*screen);
    const core::ContextSummary summary = summaryOf(4, 0);
    await(chat.update([&](persistence::ConversationRecord &r) { r.contextSummary = summary; }));
    screen->change([&](ChatScreen::State &s) { s.shownSummary = summary; });
    ASSERT_NE(notes.summarySheet(), nullptr);
    auto *sheet = qobject_cast<ContextSummarySheet *>(notes.summarySheet()->content());
    QSignalSpy changed(screen.get(), &ChatScreen::stateChanged);
    QTest::mouseClick(sheet->forgetButton(), Qt::LeftButton);
    // Open until the update has finished.
    EXPECT_EQ(screen->state().shownSummary, summary);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->state().shownSummary; }, 20'000));
    // The sheet goes after the state is cleared, so it is waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notes.summarySheet() == nullptr; }));
    EXPECT_FALSE(chat.conversation().contextSummary);
    // Read back from the store, because the controller's copy alone wouldn't show that the change
    // was saved.
    EXPECT_FALSE(persistence::conversation(*store, chat.conversation().id)->contextSummary);
    EXPECT_FALSE(model->toast());
}

TEST_F(ChatScreenParts, EmptyStateNamesTheModelAndWhereMessagesGo) {
    ChatController &chat = openScreen(cloud);
    EmptyState empty(*screen);
    EXPECT_EQ(empty.modelText()->text(), QStringLiteral("gpt-unlisted"));
    EXPECT_EQ(empty.destinationText()->text(),
              QStringLiteral("Messages in this chat are sent to OpenAI with your own API key."));
    ASSERT_NE(empty.logo(), nullptr);
    // The identifier "gpt-unlisted" leads to no vendor, yet the logo widget is still there.
    EXPECT_EQ(empty.logo()->vendor(), std::nullopt);
    EXPECT_TRUE(empty.accessibleName().startsWith(QStringLiteral("Ask anything. gpt-unlisted. ")));

    // The model changes: the line and the sentence follow.
    await(chat.update([](persistence::ConversationRecord &r) { r.model = onDevice; }));
    // The texts are read as soon as the update has been awaited, with no call to render, so the
    // widget has to follow the controller by itself.
    EXPECT_EQ(empty.modelText()->text(), QStringLiteral("tiny-on-device"));
    EXPECT_EQ(empty.destinationText()->text(),
              QStringLiteral("This model runs on your computer. Nothing you write here leaves "
                             "the device."));
    EXPECT_EQ(empty.logo()->ref(), onDevice);

    // A custom endpoint goes by its own name; without a key stored it is sent no key.
    await(chat.update([](persistence::ConversationRecord &r) { r.model = local; }));
    // "Local" is the name of the endpoint saved in `SetUp`, not the name of the model or its
    // provider. The words about an API key are absent, in contrast to the OpenAI sentence above.
    EXPECT_EQ(empty.destinationText()->text(),
              QStringLiteral("Messages in this chat are sent to Local."));
}

} // namespace chatScreenPartsTests
} // namespace
} // namespace zorva::ui
