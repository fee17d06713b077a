// The main window mapped on a virtual X server, on the real application model and a store file,
// driven by mouse and keyboard events through the window system: a conversation opened from the
// list answers from a stand-in on 127.0.0.1 that streams slowly, the user goes back while it
// answers, and row actions run from the list's context menu.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "Screenshot.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace chatHomeWindowTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageStatus;
using testing::await;

const ModelRef served(ProviderKind::custom, "paced-model", "ep-paced");

// Deadlines for observable state; only a broken test reaches them.
constexpr int deadline = 20000;

class ChatHomeWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-paced",
                                                                .name = "Paced",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        await(model->library().load());
        window = std::make_unique<MainWindow>(*model);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_NE(window->chatHome(), nullptr);
    }
    void TearDown() override { window.reset(); }

    [[nodiscard]] ChatHome &home() const { return *window->chatHome(); }

    persistence::ConversationRecord stored(const std::string &title) {
        const auto record = persistence::createConversation(
            *store, title, served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest,
            false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        await(reloadConversations(*model));
        return record;
    }

    // The middle of a list line, in the coordinates of the window that shows it.
    [[nodiscard]] QPoint rowPoint(const std::string &id) const {
        const ConversationListModel &list = home().listModel();
        for (int row = 0; row < list.rowCount(); ++row) {
            const QModelIndex index = list.index(row);
            if (index.data(ConversationListModel::conversationIDRole).toString().toStdString() ==
                id) {
                QListView *view = home().list();
                return view->viewport()->mapTo(window.get(), view->visualRect(index).center());
            }
        }
        ADD_FAILURE() << "no row for " << id;
        return {};
    }
    [[nodiscard]] static QPoint centre(const QWidget &widget, const QWidget &top) {
        return widget.mapTo(&top, widget.rect().center());
    }
    void click(Qt::MouseButton button, QPoint at) const {
        QTest::mouseClick(window->windowHandle(), button, {}, at);
    }

    // Right-clicks the row; `choose` runs on its context menu once it shows, inside the
    // menu's own event loop.
    void withRowMenu(const std::string &id, const std::function<void(QMenu &)> &choose) {
        bool shown = false;
        auto *poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu == nullptr || menu->windowHandle() == nullptr ||
                !menu->windowHandle()->isExposed()) {
                return;
            }
            poll->deleteLater();
            shown = true;
            choose(*menu);
        });
        poll->start(10);
        click(Qt::RightButton, rowPoint(id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, deadline));
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, deadline));
    }
    static QAction *item(QMenu &menu, const QString &label) {
        for (QAction *action : menu.actions()) {
            if (action->text() == label) {
                return action;
            }
        }
        ADD_FAILURE() << "no menu item " << label.toStdString();
        return nullptr;
    }

    bool streamShows(const std::string &text) const {
        return QTest::qWaitFor(
            [&] {
                ChatController *chat = model->activeChat();
                return chat != nullptr && chat->liveText() == text;
            },
            deadline);
    }

    testing::PacedChatServer server;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ChatHomeWindow, GoingBackWhileAnsweringSavesWhatArrivedAndRowActionsRun) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const auto plan = stored("Plan");
    const auto other = stored("Other");

    // Open a conversation with a click on its row.
    click(Qt::LeftButton, rowPoint(plan.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home().chatScreen() != nullptr; }, deadline));
    ASSERT_NE(model->activeChat(), nullptr);
    EXPECT_EQ(model->activeChat()->conversation().id, plan.id);
    EXPECT_TRUE(home().showsChat());

    // Its answer streams one delta at a time.
    (void)model->activeChat()->send("Hi there", {});
    server.release("Hel");
    ASSERT_TRUE(streamShows("Hel"));
    server.release("lo, wor");
    ASSERT_TRUE(streamShows("Hello, wor"));
    const std::string answerID = *model->activeChat()->streamingID();
    EXPECT_EQ(persistence::message(*store, answerID)->completion.status, MessageStatus::streaming);

    // Back while it answers: the list returns at once, the answer is asked to stop, and it
    // lands in the file with every delta that arrived.
    click(Qt::LeftButton, centre(*home().backButton(), *window));
    EXPECT_FALSE(home().showsChat());
    EXPECT_TRUE(model->chatPath().empty());
    EXPECT_EQ(model->activeChat(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return persistence::message(*store, answerID)->completion.status ==
                   MessageStatus::stopped;
        },
        deadline));
    EXPECT_EQ(persistence::message(*store, answerID)->completion.text, "Hello, wor");
    EXPECT_TRUE(server.clientGone());
    EXPECT_EQ(server.requests(), 1U);
    // The list is re-read: the answered conversation leads it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto &lines = home().listModel().entries();
            return !lines.empty() && lines.front().record.id == plan.id &&
                   lines.front().record.updatedAt > plan.updatedAt;
        },
        deadline));

    // Pin from the row's context menu, by mouse.
    withRowMenu(other.id, [&](QMenu &menu) {
        QAction *pin = item(menu, QStringLiteral("Pin"));
        ASSERT_NE(pin, nullptr);
        QTest::mouseClick(menu.windowHandle(), Qt::LeftButton, {},
                          menu.actionGeometry(pin).center());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return persistence::conversation(*store, other.id)->pinned; },
                                deadline));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto &lines = home().listModel().entries();
            return lines.size() >= 2 && lines[0].title == QStringLiteral("Pinned") &&
                   lines[1].record.id == other.id;
        },
        deadline));

    // Rename from the menu by keyboard: the first item, then a new title typed into the alert.
    withRowMenu(plan.id, [&](QMenu &menu) {
        QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
        ASSERT_EQ(menu.activeAction(), item(menu, QStringLiteral("Rename")));
        QTest::keyClick(menu.windowHandle(), Qt::Key_Return);
    });
    QDialog *alert = home().renameAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    alert->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(alert));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home().renameField()->hasFocus(); }, deadline));
    QTest::keyClick(alert->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("Trip plan")) {
        QTest::keyClick(alert->windowHandle(), c);
    }
    EXPECT_EQ(home().renameField()->text(), QStringLiteral("Trip plan"));
    QTest::keyClick(alert->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return persistence::conversation(*store, plan.id)->title == "Trip plan"; },
        deadline));
    EXPECT_FALSE(home().renaming());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &line : home().listModel().entries()) {
                if (line.record.id == plan.id) {
                    return line.title == QStringLiteral("Trip plan");
                }
            }
            return false;
        },
        deadline));
}

} // namespace chatHomeWindowTests
} // namespace
} // namespace zorva::ui
