// The arena tab in a window mapped on a virtual X server, on the real application model and a
// store file, with two endpoints' keys in a private keyring: contenders added through the
// picker by clicks, the prompt and a budget typed, the run confirmed, the live page shown and
// kept across a tab switch while the answers stream from stand-ins on 127.0.0.1. A blind run
// whose lanes advance as the stand-ins release their text: one stopped mid-answer, one picked
// (the reveal follows), exported and saved through the share sheet's file dialog, then reopened
// from the history.
#include "AppModelFixture.hpp"
#include "DesktopServicesStandIn.hpp"
#include "LibraryTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "Screenshot.hpp"
#include "WindowTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"
#include "ZorvaUI/Arena/ArenaOverviewStrip.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace zorva::ui {
namespace {
namespace arenaWindowTests {

using core::ModelRef;
using core::ProviderKind;
using testing::awaitShown;
using testing::shownWidget;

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
        toolbar = testing::showMainView(window, *model);
        ASSERT_NE(toolbar, nullptr);
    }
    void TearDown() override {
        for (const char *id : {"ep-slow", "ep-quick"}) {
            model->credentials()->removeSecret(core::CredentialAccount::endpoint(id));
        }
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
        click(awaitShown<QAbstractButton>(window, "arena-add-model"));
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

    // On the arena tab: both endpoints' models added through the picker, the prompt typed.
    void addBothAndTypeThePrompt() {
        click(awaitShown<QAbstractButton>(window, "sidebar-arena"));
        ASSERT_NE(awaitShown(window, "arena-setup"), nullptr);
        pick(QStringLiteral("slow-model"));
        pick(QStringLiteral("quick-model"));
        const ArenaWorkspace &workspace = ArenaWorkspace::shared(*model);
        ASSERT_EQ(workspace.draft().competitors.size(), 2U);
        auto *prompt = awaitShown<QPlainTextEdit>(window, "arena-prompt");
        ASSERT_NE(prompt, nullptr);
        click(prompt);
        QTest::keyClicks(prompt, QStringLiteral("Name a river"));
        EXPECT_EQ(workspace.draft().prompt, "Name a river");
    }
    // The lane of the live comparison that `modelID` answers in.
    static const ArenaLane &laneOf(const ArenaController &live, const std::string &modelID) {
        for (const auto &lane : live.state().lanes) {
            if (lane.entry.model.modelID == modelID) {
                return lane;
            }
        }
        throw std::logic_error("no lane for " + modelID);
    }
    // What the page shows of a lane, found by the reveal order its per-lane names end with.
    ArenaLaneCard *cardOf(const QString &order) {
        auto *pick = shownWidget<QAbstractButton>(window, QStringLiteral("arena-pick-") + order);
        for (QWidget *up = pick; up != nullptr; up = up->parentWidget()) {
            if (auto *card = qobject_cast<ArenaLaneCard *>(up)) {
                return card;
            }
        }
        return nullptr;
    }
    std::string answerShown(const QString &order) {
        ArenaLaneCard *card = cardOf(order);
        if (card == nullptr) {
            return {};
        }
        for (auto *view : card->findChildren<MarkdownView *>()) {
            if (view->isVisible()) {
                return view->text();
            }
        }
        return {};
    }
    // Whether `child` is shown and lies wholly inside `area`, one of its ancestors.
    static bool whollyIn(const QWidget &child, const QWidget &area) {
        return child.isVisible() &&
               area.rect().contains(QRect(child.mapTo(&area, QPoint(0, 0)), child.size()));
    }
    static QString accessible(QWidget *widget, QAccessible::Text kind) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        return face != nullptr ? face->text(kind) : QString();
    }
    QString chipName(const QString &order) {
        auto *chip = shownWidget(window, QStringLiteral("arena-chip-") + order);
        return chip != nullptr ? chip->accessibleName() : QString();
    }
    QString chipValue(const QString &order) {
        auto *chip = shownWidget(window, QStringLiteral("arena-chip-") + order);
        return chip != nullptr ? accessible(chip, QAccessible::Value) : QString();
    }
    testing::PacedChatServer slow;
    testing::PacedChatServer quick;
    QMainWindow window;
    QToolBar *toolbar = nullptr;
};

TEST_F(ArenaWindow, AddsTypesConfirmsRunsAndKeepsTheLivePage) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_NO_FATAL_FAILURE(addBothAndTypeThePrompt());
    ArenaWorkspace &workspace = ArenaWorkspace::shared(*model);
    // The toggle by keys: a click in the middle of its wide row misses its box and label.
    auto *toggle = awaitShown<QAbstractButton>(window, "arena-budget-toggle");
    ASSERT_NE(toggle, nullptr);
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    auto *field = awaitShown<QLineEdit>(window, "arena-budget-field");
    ASSERT_NE(field, nullptr);
    click(field);
    QTest::keyClicks(field, QStringLiteral("0,50"));

    // The endpoints' prices are unknown: with a budget in force, the run asks.
    click(awaitShown<QAbstractButton>(window, "arena-run"));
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
    click(awaitShown<QAbstractButton>(window, "sidebar-chat"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<ArenaScreen *>() == nullptr; }, deadline));
    click(awaitShown<QAbstractButton>(window, "sidebar-arena"));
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

TEST_F(ArenaWindow, ABlindRunIsStoppedPickedExportedAndReopenedFromTheHistory) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The save shows its copy in the file manager, a stand-in on the private bus; the backdrop
    // keeps still, so that the last grab can be compared with the page's own painting.
    const auto fileManager = testing::fileManagerStandIn();
    design::ZorvaAppearance::application().setReduceMotionOverride(true);
    struct MotionBack {
        ~MotionBack() { design::ZorvaAppearance::application().setReduceMotionOverride({}); }
    } motionBack;

    ASSERT_NO_FATAL_FAILURE(addBothAndTypeThePrompt());
    ArenaWorkspace &workspace = ArenaWorkspace::shared(*model);
    auto *blind = awaitShown<QAbstractButton>(window, "arena-blind");
    ASSERT_NE(blind, nullptr);
    blind->setFocus(Qt::TabFocusReason);
    QTest::keyClick(blind, Qt::Key_Space);
    ASSERT_TRUE(blind->isChecked());
    ASSERT_TRUE(workspace.draft().blind);

    // Without a budget the run starts at once.
    click(awaitShown<QAbstractButton>(window, "arena-run"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.live() != nullptr; }, deadline));
    const std::shared_ptr<ArenaController> live = workspace.live();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return live->state().lanes.size() == 2 &&
                   shownWidget(window, QStringLiteral("arena-session"));
        },
        deadline));
    ASSERT_TRUE(live->isBlindHidden());
    const QString slowOrder = QString::number(laneOf(*live, "slow-model").entry.revealOrder);
    const QString quickOrder = QString::number(laneOf(*live, "quick-model").entry.revealOrder);
    const QString slowLabel =
        QString::fromStdString(laneOf(*live, "slow-model").entry.blindLabel());
    const QString quickLabel =
        QString::fromStdString(laneOf(*live, "quick-model").entry.blindLabel());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return chipName(slowOrder) == slowLabel && chipName(quickOrder) == quickLabel; },
        deadline));
    EXPECT_NE(shownWidget(window, QStringLiteral("arena-stop-all")), nullptr);

    // The lanes advance as their servers release text, each in its own card.
    slow.release("Ama");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerShown(slowOrder) == "Ama"; }, deadline));
    for (const std::string piece : {"Ni", "le"}) {
        quick.release(piece);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerShown(quickOrder) == "Nile"; }, deadline));
    EXPECT_EQ(answerShown(slowOrder), "Ama");
    EXPECT_EQ(chipValue(slowOrder), QStringLiteral("Streaming"));
    quick.finish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shownWidget(window, QStringLiteral("arena-retry-") + quickOrder) != nullptr &&
                   chipValue(quickOrder).startsWith(QStringLiteral("First to finish"));
        },
        deadline));

    // The slow lane stopped mid-answer by its own button: its server sees the client go, and
    // what had arrived stays.
    auto *stop = shownWidget<QAbstractButton>(window, QStringLiteral("arena-stop-") + slowOrder);
    ASSERT_NE(stop, nullptr);
    click(stop);
    ASSERT_TRUE(slow.clientGone());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return chipValue(slowOrder) == QStringLiteral("Stopped") &&
                   shownWidget(window, QStringLiteral("arena-retry-") + slowOrder) != nullptr;
        },
        deadline));
    EXPECT_EQ(answerShown(slowOrder), "Ama");
    EXPECT_EQ(laneOf(*live, "slow-model").entry.status, persistence::ArenaEntryStatus::stopped);
    // Everything has ended, the names still hidden: the bar offers the reveal.
    ASSERT_NE(awaitShown<QAbstractButton>(window, "arena-reveal"), nullptr);
    EXPECT_EQ(chipName(quickOrder), quickLabel);

    // The pick records the preference and reveals the models.
    click(awaitShown<QAbstractButton>(window, ("arena-pick-" + quickOrder.toStdString()).c_str()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return chipName(quickOrder) == QStringLiteral("quick-model") &&
                   chipName(slowOrder) == QStringLiteral("slow-model");
        },
        deadline));
    EXPECT_TRUE(laneOf(*live, "quick-model").entry.isWinner);
    EXPECT_FALSE(live->isBlindHidden());
    EXPECT_TRUE(chipValue(quickOrder).endsWith(QStringLiteral(", your pick")));
    EXPECT_EQ(shownWidget(window, QStringLiteral("arena-reveal")), nullptr);

    // Exported as Markdown from the page's menu, opened by a click and its item clicked.
    auto *page = shownWidget<ArenaSessionView>(window, QStringLiteral("arena-session"));
    ASSERT_NE(page, nullptr);
    bool itemClicked = false;
    QMenu *menu = page->menu();
    // The menu runs its own loop while open: the item is clicked from inside it, once shown.
    QObject::connect(
        menu, &QMenu::aboutToShow, page,
        [&] {
            QTimer::singleShot(0, page, [&] {
                auto *item = menu->findChild<QAction *>(QStringLiteral("arena-export-md"));
                if (item != nullptr && QTest::qWaitForWindowExposed(menu->windowHandle())) {
                    QTest::mouseClick(menu, Qt::LeftButton, {},
                                      menu->actionGeometry(item).center());
                    itemClicked = true;
                }
                menu->close();
            });
        },
        Qt::SingleShotConnection);
    click(awaitShown<QAbstractButton>(window, "arena-menu"));
    ASSERT_TRUE(itemClicked);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->shareSheet() != nullptr && page->shareSheet()->isVisible(); },
        deadline));
    ZorvaSheet *sheet = page->shareSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *share = sheet->findChild<ShareSheet *>(QStringLiteral("share-sheet"));
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->urls().size(), 1);
    const QString exportedPath = share->urls().front().toLocalFile();
    EXPECT_TRUE(exportedPath.endsWith(QStringLiteral(".md")));

    // Save…: Qt's own dialog, the target's path typed into its name field.
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("export-save")),
                      Qt::LeftButton);
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel = share->panel();
            return panel != nullptr && panel->isVisible();
        },
        deadline));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    persistence::testing::TemporaryDirectory saved;
    const std::filesystem::path target = saved.path() / "river.md";
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    QTest::mouseClick(name, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, deadline));
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, QString::fromStdString(target.string()));
    ASSERT_EQ(name->text(), QString::fromStdString(target.string()));
    // Return goes to the dialog, not to a completion list still open over the field.
    if (QCompleter *completer = name->completer(); completer != nullptr) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !completer->popup()->isVisible(); }, deadline));
    }
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return share->message().has_value(); }, deadline));
    EXPECT_EQ(*share->message(),
              QStringLiteral("Saved to %1.")
                  .arg(QString::fromStdString(saved.path().filename().string())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager->calls().empty(); }, deadline));

    // The copy holds the bytes of the export, the models named since the reveal.
    const auto bytesOf = [](const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string copy = bytesOf(target);
    EXPECT_EQ(copy, bytesOf(exportedPath.toStdString()));
    EXPECT_EQ(copy, persistence::exportArenaSession(*store, live->state().session->id,
                                                    persistence::ExportFormat::markdown,
                                                    persistence::Anonymized::no));
    for (const char *shown : {"Name a river", "Nile", "Ama", "quick-model", "slow-model"}) {
        EXPECT_NE(copy.find(shown), std::string::npos) << shown;
    }
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("export-done")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->exported().has_value(); }, deadline));

    // Back to the setup, then the history and the stored comparison, by clicks.
    click(awaitShown<QAbstractButton>(window, "stack-back"));
    ASSERT_NE(awaitShown(window, "arena-setup"), nullptr);
    click(awaitShown<QAbstractButton>(window, "arena-history"));
    auto *list = awaitShown<QListView>(window, "arena-history-list");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 1; }, deadline));
    const QModelIndex row = list->model()->index(0, 0);
    EXPECT_EQ(row.data(ArenaHistoryListModel::sessionIDRole).toString().toStdString(),
              live->state().session->id);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    auto *stored = awaitShown<ArenaStoredSessionView>(window, "arena-stored-session");
    ASSERT_NE(stored, nullptr);
    ArenaSessionView *reopened = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            reopened = shownWidget<ArenaSessionView>(*stored, QStringLiteral("arena-session"));
            return reopened != nullptr && answerShown(quickOrder) == "Nile" &&
                   answerShown(slowOrder) == "Ama";
        },
        deadline));
    EXPECT_NE(&reopened->controller(), live.get());
    // A blind comparison with a pick opens revealed, the pick kept.
    EXPECT_EQ(chipName(quickOrder), QStringLiteral("quick-model"));
    EXPECT_TRUE(chipValue(quickOrder).endsWith(QStringLiteral(", your pick")));
    EXPECT_EQ(chipValue(slowOrder), QStringLiteral("Stopped"));
    // Its chips and cards, made while the page already shows, are laid out whole.
    auto *pager = shownWidget<QScrollArea>(*reopened, QStringLiteral("arena-pager"));
    ASSERT_NE(pager, nullptr);
    for (const QString &order : {quickOrder, slowOrder}) {
        auto *chip = shownWidget(*reopened, QStringLiteral("arena-chip-") + order);
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(whollyIn(*chip, *reopened->strip()->viewport())) << order.toStdString();
        ArenaLaneCard *card = cardOf(order);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(whollyIn(*card, *pager->viewport())) << order.toStdString();
        EXPECT_GT(card->height(), pager->viewport()->height() / 2) << order.toStdString();
    }

    // The window as the X server holds it: the stored comparison painted whole, every pixel of
    // the page what it paints when drawn afresh, once the server has its last frame.
    const auto stale = [&] {
        const QImage grab = window.screen()->grabWindow(window.winId()).toImage();
        const QImage shown =
            grab.copy(QRect(reopened->mapTo(&window, QPoint(0, 0)), reopened->size()));
        const QImage painted = reopened->grab().toImage().convertToFormat(shown.format());
        return ::zorva::testing::differingFraction(shown, painted, 3);
    };
    (void)QTest::qWaitFor([&] { return stale() == 0.0; }, deadline);
    EXPECT_EQ(stale(), 0.0) << "share of the pixels the page does not paint";
}

} // namespace arenaWindowTests
} // namespace
} // namespace zorva::ui
