// The main window mapped on a virtual X server, on the application model, a store file and its
// request log, driven by clicks and keys: a chat answered from 127.0.0.1, then the Lab's request
// log showing that request's row and following the log while shown; the memory page adding,
// switching off and deleting one memory; the device page unloading the models in memory.
#include "AppModelFixture.hpp"
#include "PacedChatServer.hpp"
#include "RealWindow.hpp"
#include "ScriptedModels.hpp"
#include "TinyModels.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace labPagesWindowTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageStatus;
using testing::await;

// The last argument is the id of the endpoint that SetUp saves, which ties a chat with this model
// to the local server.
const ModelRef served(ProviderKind::custom, "logged-model", "ep-logged");

// Keeps Qt events running while it polls, so timers, signals and repaints go on. It returns as
// soon as the condition holds, and false after 30 seconds, so callers wrap it in an assertion.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// Holds the real main window over the fixture's model and store. SetUp builds and activates the
// window, and the helpers below find widgets by object name and wait for what a click causes.
class LabPagesWindow : public testing::AppModelFixture {
protected:
    // The application's resolve reports every response to the request log.
    LabPagesWindow()
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {},
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr, std::nullopt,
                          nullptr, true) {}

    // The order matters: the endpoint is stored before the library loads, the library is loaded
    // before the local models start on it, and the window is built last, on a model that is ready.
    void SetUp() override {
        // Clicks and keys go through the window system here, so another Qt platform fails at once
        // instead of in some later wait.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The server speaks plain HTTP, hence the permission for it in the profile.
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-logged",
                                                                .name = "Logged",
                                                                .baseURL = server.url("/v1"),
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        await(model->library().load());
        await(model->local().start(model->library()));
        model->setOnboardingDone(true);
        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        // Qt ownership applies: the window is the parent of the toolbar and the view, so the plain
        // pointers are never deleted by hand.
        view = new MainView(*model, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1100, 900);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Being exposed is not enough: keys sent to the window reach a focused field only when the
        // window is active.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The view refers to the model, so the window is destroyed here while the fixture still holds
    // the model.
    void TearDown() override { window.reset(); }

    // Searches the window's descendants at any depth, dialogs parented to it included. It returns
    // null when none matches, and one of them when several share the name.
    template <class T = QWidget>
    [[nodiscard]] T *find(const QString &name) const {
        return window->findChild<T *>(name);
    }
    // Null while a screen other than the Lab is shown.
    [[nodiscard]] LabScreen *lab() const { return qobject_cast<LabScreen *>(view->screen()); }
    // The page on top of the Lab's stack, or null when the Lab is not shown, when its index is
    // (depth 0), or when the top page is of another type. Waits can therefore poll it while the
    // page is still to come.
    template <class Page>
    [[nodiscard]] Page *top() const {
        LabScreen *screen = lab();
        return screen != nullptr && screen->stack().depth() > 0
                   ? dynamic_cast<Page *>(screen->stack().top())
                   : nullptr;
    }
    // Clicks `widget` through the window system, scrolled into its Lab page's view.
    void click(QWidget *widget) {
        // On the index or outside the Lab there is no page, and the click is placed without a
        // scroll area.
        auto *page = top<LabPage>();
        ASSERT_TRUE(
            testing::clickPlaced(*window, widget, page != nullptr ? page->scrollArea() : nullptr));
    }
    // Waits for the widget to exist first, as a page may still be building it. A failed assertion
    // leaves this helper only, not the test that called it.
    void click(const QString &name) {
        ASSERT_TRUE(soon([&] { return find(name) != nullptr; })) << name.toStdString();
        click(find(name));
    }
    // The keys go to the window, which hands them to the focused widget, so the caller clicks the
    // field and waits for its focus first. One key is sent per char, so the text has to be plain
    // ASCII.
    void type(const std::string &text) const {
        for (const char c : text) {
            QTest::keyClick(window->windowHandle(), c);
        }
    }
    // Opens a page from the Lab's index and waits for it.
    template <class Page>
    Page *openFromIndex(LabSection section) {
        // The index entry carries the section's identifier as its object name. If the page does
        // not come, null is returned for the caller to assert on.
        click(QString::fromStdString(labSectionIdentifier(section)));
        EXPECT_TRUE(soon([&] { return top<Page>() != nullptr; }));
        return top<Page>();
    }
    // Depth 0 is the index, which has to be back before openFromIndex can click another entry.
    void back() {
        click(lab()->stack().backButton());
        ASSERT_TRUE(soon([&] { return lab()->stack().depth() == 0; }));
    }
    // Counts widgets that share a name, leaving out hidden ones and those with a hidden ancestor.
    // A row merely scrolled out of view still counts.
    [[nodiscard]] int shownRows(const QString &name) const {
        int shown = 0;
        for (auto *row : window->findChildren<QWidget *>(name)) {
            shown += row->isVisible() ? 1 : 0;
        }
        return shown;
    }

    testing::PacedChatServer server;
    std::unique_ptr<QMainWindow> window;
    // Owned by the window, so it is valid only between SetUp and TearDown.
    MainView *view = nullptr;
};

// The parts share one window and build on each other: the chat comes first because its request is
// the row the log must show, and each Lab page is left with back() before the next is opened.
TEST_F(LabPagesWindow, AChatsRowInTheLogThenMemoryAndDevicePages) {
    // On-device models in memory, for the device page.
    local::LocalEngine &engine = *model->local().engine();
    // Two models are loaded, so the device page has to list two rows and "Unload" has to clear
    // more than one.
    for (const char *id : {"tiny-a", "tiny-b"}) {
        const std::filesystem::path folder = data / id;
        local::testing::writeTinyModel(folder, local::testing::tinyModel("qwen3-q8"));
        local::testing::writeScriptedTokenizer(folder, local::testing::scriptedTemplate());
        (void)engine.load(id, folder, std::nullopt, true);
    }

    // A message typed into a conversation and answered from 127.0.0.1.
    const auto conversation = persistence::createConversation(
        *store, "Logged", served, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
    // The conversation was written straight to the store, so the application's list is reloaded to
    // learn of it.
    await(reloadConversations(*model));
    ASSERT_TRUE(soon([&] { return qobject_cast<ChatHome *>(view->screen()) != nullptr; }));
    ChatHome &home = *qobject_cast<ChatHome *>(view->screen());
    home.open(conversation);
    ASSERT_TRUE(soon([&] { return home.chatScreen() != nullptr; }));
    auto *field = home.chatScreen()->findChild<QPlainTextEdit *>(QStringLiteral("composer-field"));
    ASSERT_TRUE(testing::clickPlaced(*window, field));
    ASSERT_TRUE(soon([&] { return field->hasFocus(); }));
    type("Hello");
    // The whole answer is handed to the server before Return sends the message, so the reply has
    // nothing left to wait for.
    server.release("Hi there.");
    server.finish();
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(soon([&] { return server.requests() == 1; }));
    // Reads the store, not the screen: two messages on the active path, the typed one and its
    // reply, with the reply marked complete.
    const auto answered = [&] {
        const auto path = persistence::activePath(*store, conversation.id, std::nullopt);
        return path.size() == 2 && path.back().completion.status == MessageStatus::complete;
    };
    ASSERT_TRUE(soon(answered));
    EXPECT_EQ(persistence::activePath(*store, conversation.id, std::nullopt).back().completion.text,
              "Hi there.");
    // The stored reply can be complete before the controller has finished, so both are waited for
    // before leaving the chat.
    ASSERT_TRUE(soon([&] { return !home.chatScreen()->chat().isGenerating(); }));

    // Lab, then the request log: the request's row, and a later one while the page is shown.
    click(QStringLiteral("sidebar-lab"));
    ASSERT_TRUE(soon([&] { return lab() != nullptr; }));
    auto *log = openFromIndex<DiagnosticsLabView>(LabSection::diagnostics);
    ASSERT_NE(log, nullptr);
    // A list that is not set yet counts as no rows.
    const auto rows = [&] {
        const auto &items = log->controller().state().items;
        return items ? items->size() : 0U;
    };
    // The state and the widgets are both checked, as a row in the state does not prove that one is
    // drawn.
    ASSERT_TRUE(
        soon([&] { return rows() == 1 && shownRows(QStringLiteral("diagnostics-row")) == 1; }));
    // Refers into the controller's list, so it is read before the next entry changes that list.
    const core::RequestDiagnostic &row = log->controller().state().items->front();
    EXPECT_EQ(row.provider, ProviderKind::custom);
    EXPECT_EQ(row.modelID, "logged-model");
    EXPECT_EQ(row.httpStatus, 200);
    // Written directly to the log with no request behind it, while the page is open. Its 429
    // differs from the chat's 200, so finding it at the front shows that the newest row comes
    // first.
    requestLog->httpResponse(ProviderKind::custom, "logged-model", 429, std::nullopt, 0.1, 1);
    ASSERT_TRUE(
        soon([&] { return rows() == 2 && shownRows(QStringLiteral("diagnostics-row")) == 2; }));
    EXPECT_EQ(log->controller().state().items->front().httpStatus, 429);
    back();

    // Memory: one typed in and added, switched off, then deleted after its confirmation.
    auto *memory = openFromIndex<MemoryLabView>(LabSection::memory);
    ASSERT_NE(memory, nullptr);
    ASSERT_TRUE(soon([&] { return shownRows(QStringLiteral("memory-empty")) == 1; }));
    click(QStringLiteral("memory-field"));
    ASSERT_TRUE(soon([&] { return find(QStringLiteral("memory-field"))->hasFocus(); }));
    type("I take my tea without sugar.");
    click(QStringLiteral("memory-add"));
    // Disabled memories are included, or the one switched off below would look deleted.
    const auto stored = [&] { return persistence::memories(*store, persistence::EnabledOnly::no); };
    ASSERT_TRUE(
        soon([&] { return stored().size() == 1 && shownRows(QStringLiteral("memory-row")) == 1; }));
    EXPECT_EQ(stored().front().text, "I take my tea without sugar.");
    EXPECT_TRUE(stored().front().enabled);
    auto *toggle = find<QCheckBox>(QStringLiteral("memory-toggle"));
    click(toggle);
    // The label is expected to have changed once the click returns, while the stored flag is
    // waited for.
    EXPECT_EQ(toggle->text(), QStringLiteral("Disabled"));
    ASSERT_TRUE(soon([&] { return stored().size() == 1 && !stored().front().enabled; }));
    click(QStringLiteral("memory-delete"));
    ASSERT_TRUE(soon([&] {
        return find<QMessageBox>(QStringLiteral("memory-delete-confirmation")) != nullptr;
    }));
    // The pointer turns null by itself if the box is deleted.
    QPointer<QMessageBox> box = find<QMessageBox>(QStringLiteral("memory-delete-confirmation"));
    // The confirmation is a window of its own: it must be active, and the click is placed relative
    // to it, not to the main window.
    ASSERT_TRUE(soon([&] { return box->isActiveWindow(); }));
    ASSERT_TRUE(testing::clickPlaced(
        *box, box->findChild<QAbstractButton *>(QStringLiteral("memory-delete-confirm"))));
    ASSERT_TRUE(soon([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->text, QStringLiteral("Memory deleted"));
    ASSERT_TRUE(
        soon([&] { return stored().empty() && shownRows(QStringLiteral("memory-empty")) == 1; }));
    // The dialog had taken activation, so the main window gets it back before further clicks.
    window->activateWindow();
    ASSERT_TRUE(soon([&] { return window->isActiveWindow(); }));
    back();

    // Device: both models in memory, then none after "Unload".
    model->setToast(std::nullopt);
    ASSERT_NE(openFromIndex<DeviceLabView>(LabSection::device), nullptr);
    ASSERT_TRUE(soon([&] { return shownRows(QStringLiteral("device-in-memory")) == 2; }));
    click(QStringLiteral("device-unload"));
    // The toast of the deletion was cleared before this page was opened, so one that appears now
    // belongs to the unload.
    ASSERT_TRUE(soon([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->text, QStringLiteral("Models unloaded from memory"));
    ASSERT_TRUE(soon([&] { return shownRows(QStringLiteral("device-in-memory")) == 0; }));
    // The widget still exists and is only hidden, so it can be found and asked.
    EXPECT_FALSE(find(QStringLiteral("device-loaded"))->isVisible());
    // Asks the engine itself, as an empty page alone would not prove that the models are gone.
    EXPECT_TRUE(engine.snapshot().loaded.empty());
    back();
    EXPECT_TRUE(testing::shownAsPainted(*window));
}

} // namespace labPagesWindowTests
} // namespace
} // namespace zorva::ui
