// The chat tab in a window mapped on a virtual X server, on the real application model and a
// store file, with the endpoint's key in a private keyring: the message is typed into the
// composer with key events through the window system, the answer streams from a stand-in on
// 127.0.0.1 and lands in the file, and the window's pixels match their reference.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/Chat/ChatScreen/TranscriptParts.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"
#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace chatWindowTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageStatus;
using testing::await;

const ModelRef served(ProviderKind::custom, "paced-model", "ep-keyed");
const std::string endpointKey = "sk-window-test-0000000000000001";

// Deadlines for observable state; only a broken test reaches them.
constexpr int deadline = 20000;

std::shared_ptr<core::CredentialStore> keyring() {
    return std::make_shared<core::KeychainCredentialStore>(
        std::string(core::KeychainCredentialStore::applicationService));
}

class ChatWindow : public testing::AppModelFixture {
protected:
    ChatWindow()
        : AppModelFixture(keyring()) {}

    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        // A steady caret, so the grab does not depend on when it is taken.
        QApplication::setCursorFlashTime(0);
        model->credentials()->setSecret(endpointKey, core::CredentialAccount::endpoint("ep-keyed"));
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-keyed",
                                                                .name = "Keyed",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        await(model->library().load());
        conversation = persistence::createConversation(
            *store, "Window", served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
            false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        await(reloadConversations(*model));

        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        home = new ChatHome(*model, window.get());
        layout->addWidget(home);
        window->setFixedSize(720, 640);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        home->open(conversation);
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->chatScreen() != nullptr; }, deadline));
    }
    void TearDown() override {
        window.reset();
        design::ZorvaAppearance::application().setSchemeOverride(std::nullopt);
        model->credentials()->removeSecret(core::CredentialAccount::endpoint("ep-keyed"));
    }

    void type(const std::string &text) const {
        for (const char c : text) {
            QTest::keyClick(window->windowHandle(), c);
        }
    }

    testing::PacedChatServer server;
    persistence::ConversationRecord conversation;
    std::unique_ptr<QWidget> window;
    ChatHome *home = nullptr;
};

TEST_F(ChatWindow, ATypedMessageStreamsItsAnswerIntoTheFile) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ChatScreen &screen = *home->chatScreen();
    auto *field = screen.findChild<QPlainTextEdit *>(QStringLiteral("composer-field"));
    ASSERT_NE(field, nullptr);

    // Into the field by a click, two lines typed, Shift+Return between them.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      field->mapTo(window.get(), field->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, deadline));
    type("Hello there");
    QTest::keyClick(window->windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    type("second line");
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Hello there\nsecond line"));

    // Return sends: the composer empties at once, and the endpoint gets the text and the key.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests() == 1; }, deadline));
    EXPECT_NE(server.lastBody().find(R"(Hello there\nsecond line)"), std::string::npos);
    EXPECT_EQ(server.lastAuthorization(), "Bearer " + endpointKey);

    // The answer streams in, longer than the view, with its end in view.
    ChatController &chat = screen.chat();
    std::string answer;
    for (int i = 0; i < 24; ++i) {
        const std::string line = "Line " + std::to_string(i) + " of the answer.\n\n";
        answer += line;
        server.release(line);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.liveText() == answer; }, deadline));
    const std::string answerID = *chat.streamingID();
    Transcript &transcript = *screen.transcript();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return transcript.contentHeight() > 2 * transcript.viewport()->height(); },
        deadline));
    EXPECT_TRUE(chat.isGenerating());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return transcript.distanceFromEnd() <= Transcript::atBottomThreshold; }, deadline));
    server.finish();

    // It lands in the file whole.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = persistence::message(*store, answerID);
            return stored && stored->completion.status == MessageStatus::complete;
        },
        deadline));
    const auto stored = persistence::message(*store, answerID);
    EXPECT_EQ(stored->completion.text, answer);
    const auto user = persistence::message(*store, *stored->parentID);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->completion.text, "Hello there\nsecond line");

    // Settled at the end, the window's own pixels as the X server holds them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isGenerating(); }, deadline));
    QTest::qWait(Transcript::settleDelayMs + 600);
    ASSERT_TRUE(screen.state().atBottom);
    ASSERT_FALSE(transcript.jumpButton()->isVisible());
    const QImage grab = window->screen()->grabWindow(window->winId()).toImage();
    EXPECT_TRUE(::zorva::testing::matchesReference(grab, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   QStringLiteral("chat-window")));
}

// A right click on the text of a message opens the row's menu, as it does on the rest of the
// row; the text's own browser leaves the click to the row.
TEST_F(ChatWindow, ARightClickOnTheTextOfAMessageOpensItsRowMenu) {
    const auto user = persistence::appendUserMessage(*store, conversation.id, "Right-click me", {},
                                                     std::nullopt, core::now());
    const auto begun =
        persistence::beginAssistantMessage(*store, conversation.id, served, user.id, core::now());
    persistence::MessageCompletion completion;
    completion.text = "An answer whose text takes the click.";
    (void)persistence::finalizeAssistantMessage(*store, begun.id, completion,
                                                persistence::RecordUsage::no, core::now());
    ChatScreen &screen = *home->chatScreen();
    await(screen.chat().reload());
    Transcript &transcript = *screen.transcript();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return transcript.rowWidget(user.id) != nullptr &&
                   transcript.rowWidget(begun.id) != nullptr;
        },
        deadline));
    auto *userRow = qobject_cast<UserMessageView *>(transcript.rowWidget(user.id));
    auto *answerRow = qobject_cast<AssistantMessageView *>(transcript.rowWidget(begun.id));
    ASSERT_NE(userRow, nullptr);
    ASSERT_NE(answerRow, nullptr);
    ASSERT_NE(answerRow->markdown(), nullptr);
    auto *answerText = answerRow->markdown()->findChild<SelectableText *>();
    ASSERT_NE(answerText, nullptr);

    const struct {
        MessageRow *row;
        QWidget *text;
        QString secondItem;
    } cases[] = {{userRow, userRow->bubbleText(), QStringLiteral("Edit and resend")},
                 {answerRow, answerText, QStringLiteral("Regenerate")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row->accessibleLabel().toStdString());
        // Twice: the first click on a text readies its browser, the second lands on it.
        for (int click = 0; click < 2; ++click) {
            QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                              c.text->mapTo(window.get(), QPoint(4, c.text->height() / 2)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return c.row->openedMenu() != nullptr; }, deadline));
            QMenu *menu = c.row->openedMenu();
            ASSERT_GE(menu->actions().size(), 2);
            EXPECT_EQ(menu->actions().at(1)->text(), c.secondItem);
            menu->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return c.row->openedMenu() == nullptr; }, deadline));
        }
    }
}

// A conversation opened over the list is painted whole: the transcript paints every pixel it
// covers, so none of the list's stays behind it.
// Its answer holds inline math at the size of the text, and display math and a table on the
// transcript's own background; the window is kept as reference pictures in both schemes.
TEST_F(ChatWindow, AConversationOpenedOverTheListIsPaintedWholeWithItsMath) {
    const auto math = persistence::createConversation(
        *store, "Formulas", served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
        false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
    const auto user = persistence::appendUserMessage(*store, math.id, "Show me some math", {},
                                                     std::nullopt, core::now());
    const auto begun =
        persistence::beginAssistantMessage(*store, math.id, served, user.id, core::now());
    persistence::MessageCompletion completion;
    completion.text = "Inline math such as $x^2 + y^2 = r^2$ sits in the line of text.\n\n"
                      "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n"
                      "| n | n squared |\n|---|---|\n| 2 | 4 |\n| 3 | 9 |\n";
    (void)persistence::finalizeAssistantMessage(*store, begun.id, completion,
                                                persistence::RecordUsage::no, core::now());
    for (const char *title : {"Groceries", "Trip to the coast", "Reading list", "Taxes"}) {
        (void)persistence::createConversation(
            *store, title, served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
            false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
    }
    const auto rowOf = [&](const std::string &id) {
        const ConversationListModel &list = home->listModel();
        for (int row = 0; row < list.rowCount(); ++row) {
            const QModelIndex index = list.index(row);
            if (index.data(ConversationListModel::conversationIDRole).toString().toStdString() ==
                id) {
                return index;
            }
        }
        return QModelIndex();
    };
    const auto grab = [&] {
        QCoreApplication::processEvents();
        return window->screen()->grabWindow(window->winId()).toImage();
    };

    for (const auto scheme : {design::ColorScheme::light, design::ColorScheme::dark}) {
        const bool dark = scheme == design::ColorScheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        design::ZorvaAppearance::application().setSchemeOverride(scheme);
        // The list, with its rows painted.
        model->setChatPath({});
        await(reloadConversations(*model));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(math.id).isValid(); }, deadline));
        ASSERT_FALSE(home->showsChat());
        QTest::qWait(300);

        // Opened by a click on its row.
        const QRect line = home->list()->visualRect(rowOf(math.id));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          home->list()->viewport()->mapTo(window.get(), line.center()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return home->chatScreen() != nullptr &&
                       home->chatScreen()->chat().conversation().id == math.id &&
                       home->chatScreen()->transcript()->rowWidget(begun.id) != nullptr;
            },
            deadline));
        QTest::qWait(Transcript::settleDelayMs + 600);
        // The transcript paints every pixel it covers: what the X server shows there is what
        // it paints when drawn afresh, never what the window held before.
        const QImage opened = grab();
        QWidget *viewport = home->chatScreen()->transcript()->viewport();
        const QRect area(viewport->mapTo(window.get(), QPoint(0, 0)), viewport->size());
        const QImage shown = opened.copy(area);
        const QImage painted = viewport->grab().toImage().convertToFormat(shown.format());
        ASSERT_EQ(shown.size(), painted.size());
        int stale = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                stale += shown.pixel(x, y) != painted.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(stale, 0) << "pixels the transcript does not paint";
        EXPECT_TRUE(
            ::zorva::testing::matchesReference(opened, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                               dark ? QStringLiteral("chat-window-math-dark")
                                                    : QStringLiteral("chat-window-math-light")));
    }
    design::ZorvaAppearance::application().setSchemeOverride(std::nullopt);
}

} // namespace chatWindowTests
} // namespace
} // namespace zorva::ui
