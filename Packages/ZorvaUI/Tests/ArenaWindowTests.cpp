// The arena tab in a window mapped on a virtual X server, on the real application model and a
// store file, with two endpoints' keys in a private keyring: contenders added through the
// picker by clicks, the prompt and a budget typed, the run confirmed, the live page shown and
// kept across a tab switch while the answers stream from stand-ins on 127.0.0.1.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace arenaWindowTests {

using core::ModelRef;
using core::ProviderKind;

constexpr int deadline = 20000;

std::shared_ptr<core::CredentialStore> arenaKeyring() {
    return std::make_shared<core::KeychainCredentialStore>(
        std::string(core::KeychainCredentialStore::applicationService));
}

core::ModelInfo endpointModel(const std::string &id, const std::string &endpoint) {
    return core::ModelInfo{.ref = ModelRef(ProviderKind::custom, id, endpoint),
                           .displayName = id,
                           .source = core::MetadataSource::unknown()};
}

class ArenaWindow : public testing::AppModelFixture {
protected:
    ArenaWindow()
        : AppModelFixture(arenaKeyring()) {}

    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        QApplication::setCursorFlashTime(0);
        for (const auto &[id, server] :
             {std::pair<std::string, testing::PacedChatServer *>{"ep-slow", &slow},
              {"ep-quick", &quick}}) {
            model->credentials()->setSecret("sk-" + id + "-0000000000000001",
                                            core::CredentialAccount::endpoint(id));
            persistence::saveEndpoint(*store, core::EndpointProfile{.id = id,
                                                                    .name = id,
                                                                    .baseURL = server->url("/v1"),
                                                                    .allowInsecureHTTP = true,
                                                                    .extraHeaders = {},
                                                                    .createdAt = {}});
        }
        testing::await(model->library().load());
        LibraryAccess::setEndpointModels(
            model->library(), {{"ep-slow", {endpointModel("slow-model", "ep-slow")}},
                               {"ep-quick", {endpointModel("quick-model", "ep-quick")}}});
        model->setOnboardingDone(true);
        toolbar = window.addToolBar(QStringLiteral("main"));
        window.setCentralWidget(new MainView(*model, *toolbar));
        window.resize(1180, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override {
        for (const char *id : {"ep-slow", "ep-quick"}) {
            model->credentials()->removeSecret(core::CredentialAccount::endpoint(id));
        }
    }

    template <class T = QWidget>
    static T *visible(QWidget &root, const QString &name) {
        for (T *each : root.findChildren<T *>(name)) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    }
    template <class T = QWidget>
    static T *waitFor(QWidget &root, const char *name) {
        T *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = visible<T>(root, QString::fromLatin1(name));
                return found != nullptr && found->isEnabled();
            },
            deadline);
        return found;
    }
    static void click(QWidget *widget) {
        for (QWidget *up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(widget);
            }
        }
        QApplication::processEvents();
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    static ModelPickerSheet *openPicker() {
        ModelPickerSheet *picker = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (auto *found = top->findChild<ModelPickerSheet *>();
                        found != nullptr && found->isVisible()) {
                        picker = found;
                    }
                }
                return picker != nullptr;
            },
            deadline);
        return picker;
    }
    // Types into the picker's search and clicks the first model line it lists.
    void pick(const QString &query) {
        click(waitFor<QAbstractButton>(window, "arena-add-model"));
        ModelPickerSheet *picker = openPicker();
        ASSERT_NE(picker, nullptr);
        QPointer<ModelPickerSheet> open(picker);
        QTest::keyClicks(picker->searchField(), query);
        QAbstractItemView *list = picker->list();
        for (int row = 0; open && row < list->model()->rowCount(); ++row) {
            const QRect line = list->visualRect(list->model()->index(row, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
            QApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, deadline));
    }

    testing::PacedChatServer slow;
    testing::PacedChatServer quick;
    QMainWindow window;
    QToolBar *toolbar = nullptr;
};

TEST_F(ArenaWindow, AddsTypesConfirmsRunsAndKeepsTheLivePage) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    click(waitFor<QAbstractButton>(window, "sidebar-arena"));
    ASSERT_NE(waitFor(window, "arena-setup"), nullptr);
    pick(QStringLiteral("slow-model"));
    pick(QStringLiteral("quick-model"));
    ArenaWorkspace &workspace = ArenaWorkspace::shared(*model);
    ASSERT_EQ(workspace.draft().competitors.size(), 2U);

    auto *prompt = waitFor<QPlainTextEdit>(window, "arena-prompt");
    ASSERT_NE(prompt, nullptr);
    click(prompt);
    QTest::keyClicks(prompt, QStringLiteral("Name a river"));
    EXPECT_EQ(workspace.draft().prompt, "Name a river");
    // The toggle by keys: a click in the middle of its wide row misses its box and label.
    auto *toggle = waitFor<QAbstractButton>(window, "arena-budget-toggle");
    ASSERT_NE(toggle, nullptr);
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    auto *field = waitFor<QLineEdit>(window, "arena-budget-field");
    ASSERT_NE(field, nullptr);
    click(field);
    QTest::keyClicks(field, QStringLiteral("0,50"));

    // The endpoints' prices are unknown: with a budget in force, the run asks.
    click(waitFor<QAbstractButton>(window, "arena-run"));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            box = window.findChild<QMessageBox *>(QStringLiteral("arena-run-confirmation"));
            return box != nullptr && box->isVisible();
        },
        deadline));
    EXPECT_EQ(box->text(), QStringLiteral("Part of the cost is unknown"));
    click(box->findChild<QPushButton *>(QStringLiteral("arena-run-confirm")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.live() != nullptr; }, deadline));
    ArenaController *live = workspace.live().get();
    auto *screen = qobject_cast<ArenaScreen *>(window.findChild<ArenaScreen *>());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<ArenaSessionView *>(screen->stack().top()) != nullptr; },
        deadline));
    quick.release("Nile");
    quick.finish();
    slow.release("Ama");

    // Another tab and back: the live page again, its lanes still streaming.
    click(waitFor<QAbstractButton>(window, "sidebar-chat"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<ArenaScreen *>() == nullptr; }, deadline));
    click(waitFor<QAbstractButton>(window, "sidebar-arena"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto *again = window.findChild<ArenaScreen *>();
            return again != nullptr &&
                   qobject_cast<ArenaSessionView *>(again->stack().top()) != nullptr;
        },
        deadline));
    EXPECT_EQ(workspace.live().get(), live);
    slow.release("zon");
    slow.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !live->isRunning(); }, deadline));
    ASSERT_EQ(live->state().lanes.size(), 2U);
    EXPECT_EQ(live->state().lanes[0].entry.text, "Amazon");
    EXPECT_EQ(live->state().lanes[1].entry.text, "Nile");
}

} // namespace arenaWindowTests
} // namespace
} // namespace zorva::ui
