// The benchmarks page in the Lab tab of a window mapped on a virtual X server, on the application
// model, a store file and tiny generated models, driven by clicks and keys: a run to its result
// card, a second run for the chart, a latency probe of a model answered from 127.0.0.1, "Delete
// all" cancelled by Escape and by Return, and Back to the index.
#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "RealWindow.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkChart.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace benchmarksWindowTests {

// The third value is the endpoint's id. SetUp() takes the profile's id and the cache key from it,
// so the reference, the saved endpoint and its model list always agree.
const core::ModelRef served(core::ProviderKind::custom, "probed-model", "ep-probe");

// Runs the event loop while it waits, for up to a minute, and returns whether the condition came
// true. Plain blocking would stop the very work being waited for.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 60'000);
}

// A base class rather than members of the fixture, so that the folder and the server are
// constructed before AppModelFixture receives the options made from them.
struct TinyCatalogue {
    local::testing::TempFolder folder;
    testing::ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        return testing::serverOptions(server, folder.path() / "Models",
                                      folder.path() / "bundled.json");
    }
};

class BenchmarksWindow : public TinyCatalogue, public testing::AppModelFixture {
protected:
    BenchmarksWindow()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, TinyCatalogue::options()) {}

    void SetUp() override {
        // The clicks and keys below go to native windows and depend on exposure and activation, so
        // another platform plugin is refused. A fatal failure in SetUp() keeps the test body from
        // running.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const auto tiny = testing::scriptedCard("tiny", folder.path());
        testing::installServed(folder.path() / "Models", tiny);
        testing::writeText(folder.path() / "bundled.json",
                           local::testing::catalogFileText({tiny.card}));
        // The probe's model, listed from the endpoint's cache and answered from 127.0.0.1.
        const core::EndpointProfile profile{.id = std::string(*served.endpointID),
                                            .name = "Loopback",
                                            .baseURL = chat.url("/v1"),
                                            .allowInsecureHTTP = true,
                                            .extraHeaders = {},
                                            .createdAt = {}};
        // The endpoint and its cached model list go into the store before the library loads, so
        // that the load finds "probed-model" without asking the server for a list.
        persistence::saveEndpoint(*store, profile);
        persistence::setSetting(
            *store, librarySettings::endpointCache(profile.id),
            CachedModels{core::now(),
                         {core::ModelInfo{.ref = served,
                                          .displayName = "Probed",
                                          .contextLength = 32'000,
                                          .source = core::MetadataSource::unknown()}}});
        testing::await(model->library().load());
        testing::await(model->local().start(model->library()));
        model->setOnboardingDone(true);

        window = std::make_unique<QMainWindow>();
        auto *toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        // The window owns the view through its parent, so this plain pointer is valid only until
        // TearDown() resets the window.
        view = new MainView(*model, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1100, 900);
        window->move(0, 0);
        window->show();
        // Exposure comes before activation, since a window that is not yet on the screen cannot
        // take the keys.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        model->setTab(AppTab::lab);
    }
    // Deletes the window with its toolbar and view while the model they were built on still
    // exists.
    void TearDown() override { window.reset(); }

    // Null while a screen other than the Lab is shown, so page() and click() need the Lab tab to
    // be current.
    [[nodiscard]] LabScreen *lab() const { return qobject_cast<LabScreen *>(view->screen()); }
    [[nodiscard]] BenchmarksLabView *page() const {
        return dynamic_cast<BenchmarksLabView *>(lab()->stack().top());
    }
    // Finds the first descendant with that name at any depth, hidden ones included. A result that
    // is not null therefore does not prove that the widget is on the screen, and the test asks
    // isVisible() separately.
    template <class T = QWidget>
    [[nodiscard]] T *find(const char *name) const {
        return window->findChild<T *>(QString::fromUtf8(name));
    }
    // Counts in the store itself, so the test can compare it with what the page's state claims.
    [[nodiscard]] std::size_t saved() const {
        return persistence::benchmarks(*store, std::nullopt).size();
    }

    void click(QWidget *widget) {
        // The depth is checked first because on the index the stack has no page to take from its
        // top. No scroll area is passed on in that case.
        BenchmarksLabView *shown = lab()->stack().depth() > 0 ? page() : nullptr;
        ASSERT_TRUE(testing::clickPlaced(*window, widget,
                                         shown != nullptr ? shown->scrollArea() : nullptr));
    }

    // Picks "Delete all records" in the "More" menu, which runs in an event loop of its own
    // while it is open, and waits for the confirmation to take the keys.
    QPointer<QMessageBox> askToDeleteAll() {
        QMenu *menu = page()->menu();
        QAction *clear = menu->actions().back();
        EXPECT_EQ(clear->text(), QStringLiteral("Delete all records"));
        bool picked = false;
        QTimer picker;
        picker.setInterval(10);
        QObject::connect(&picker, &QTimer::timeout, [&] {
            // The click can let the timer fire again, so picked is set before it and the menu is
            // clicked once. Waiting for exposure keeps the click from going to a menu that is not
            // on the screen yet.
            if (!picked && menu->isVisible() && menu->windowHandle()->isExposed()) {
                picked = true;
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                                  menu->actionGeometry(clear).center());
            }
        });
        // Started before the menu is opened: the click below returns only when the menu has
        // closed, and until then this timer, served by the menu's own loop, is what picks the
        // entry.
        picker.start();
        click(find<QToolButton>("benchmarks-menu"));
        EXPECT_TRUE(soon([&] { return picked && !menu->isVisible(); }));
        picker.stop();
        EXPECT_TRUE(
            soon([&] { return find<QMessageBox>("benchmarks-clear-confirmation") != nullptr; }));
        // A QPointer turns null if the box is deleted on closing, which the caller's wait counts
        // as closed. It is also null when no box appeared, so callers assert it first.
        QPointer<QMessageBox> box = find<QMessageBox>("benchmarks-clear-confirmation");
        if (box) {
            EXPECT_TRUE(soon([&] { return box->isActiveWindow(); }));
        }
        return box;
    }

    testing::PacedChatServer chat;
    std::unique_ptr<QMainWindow> window;
    MainView *view = nullptr;
};

TEST_F(BenchmarksWindow, RunsProbeDeleteAllCancelledAndBack) {
    LabScreen *screen = lab();
    ASSERT_NE(screen, nullptr);
    click(screen->findChild<QAbstractButton *>(
        QString::fromStdString(labSectionIdentifier(LabSection::benchmarks))));
    ASSERT_TRUE(soon([&] { return page() != nullptr; }));
    BenchmarksLabView &benchmarks = *page();
    BenchmarksPageController &controller = benchmarks.controller();
    ASSERT_TRUE(soon([&] { return controller.state().records.has_value(); }));
    EXPECT_EQ(controller.local().state().modelID, "tiny");

    // A run of the tiny model to its result card, then a second one: four records, charted.
    for (const std::size_t records : {2U, 4U}) {
        click(find("benchmark-run"));
        // Waits for the run to begin before waiting for its end. Without this step the next wait
        // could pass at once, on the idle state from before the click.
        ASSERT_TRUE(soon([&] {
            return find("benchmark-stop") != nullptr && controller.local().state().isRunning;
        }));
        ASSERT_TRUE(soon([&] { return !controller.local().state().isRunning; }));
        ASSERT_FALSE(controller.local().state().error)
            << controller.local().state().error->message();
        ASSERT_TRUE(soon([&] {
            return find("benchmark-result") != nullptr && find("benchmark-result")->isVisible();
        }));
        // A run stores two records, so the total is 2 after the first round and 4 after the
        // second. In the second round the result card may still be visible from the first, and
        // this count is what shows that the new run was saved.
        ASSERT_TRUE(soon([&] {
            return controller.state().records && controller.state().records->size() == records;
        }));
    }
    EXPECT_EQ(saved(), 4U);
    auto *chart = find<BenchmarkChartCard>("benchmark-chart-card");
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->bars().size(), 4U);

    // The probe: the model picked in its sheet, measured against the loopback endpoint.
    click(find("probe-model"));
    ASSERT_TRUE(soon([&] { return controller.state().showPicker; }));
    ASSERT_TRUE(soon([&] { return benchmarks.pickerPresentation()->sheet() != nullptr; }));
    ASSERT_TRUE(soon([&] {
        return benchmarks.pickerPresentation()->sheet() != nullptr &&
               benchmarks.pickerPresentation()->sheet()->isActiveWindow();
    }));
    ZorvaSheet *sheet = benchmarks.pickerPresentation()->sheet();
    auto *picker = sheet->findChild<ModelPickerSheet *>();
    ASSERT_NE(picker, nullptr);
    const ModelRowListModel &rows = picker->list()->rows();
    // Stays at -1 when no row carries the id, and the assertion after the loop then stops the test
    // before it clicks a wrong place.
    int row = -1;
    for (int at = 0; at < rows.rowCount(); ++at) {
        if (rows.index(at).data(ModelRowListModel::idRole).toString() ==
            QString::fromStdString(served.id())) {
            row = at;
        }
    }
    ASSERT_GE(row, 0);
    QListView *list = picker->list();
    // visualRect() answers in the viewport's coordinates while the click goes to the sheet's
    // window, hence mapTo(). A row centred at (150, 60) in a viewport placed at (20, 100) is
    // clicked at (170, 160).
    QTest::mouseClick(
        sheet->windowHandle(), Qt::LeftButton, {},
        list->viewport()->mapTo(sheet, list->visualRect(list->model()->index(row, 0)).center()));
    ASSERT_TRUE(soon([&] { return controller.state().probeModel == served; }));
    ASSERT_TRUE(soon([&] { return benchmarks.pickerPresentation()->sheet() == nullptr; }));
    // No window manager gives the focus back.
    window->activateWindow();
    ASSERT_TRUE(soon([&] { return window->isActiveWindow(); }));
    // The answer and its end are handed to the server before the probe is started, so the probe
    // can finish without another step from the test.
    chat.release("OK");
    chat.finish();
    click(find("probe-run"));
    ASSERT_TRUE(soon([&] { return chat.requests() == 1; }));
    // The phase alone is not enough, as the record may be stored after it changes. Five is the
    // four records of the runs and the probe's one.
    ASSERT_TRUE(soon([&] {
        return controller.probe() != nullptr &&
               controller.probe()->state().phase != LabRunPhase::running && saved() == 5;
    }));
    EXPECT_EQ(controller.probe()->state().phase, LabRunPhase::done);
    EXPECT_TRUE(find("probe-result")->isVisible());
    ASSERT_TRUE(soon([&] { return find("benchmark-other")->isVisible(); }));

    // "Delete all": Escape cancels, and Return, on the default Cancel, deletes nothing.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        QPointer<QMessageBox> box = askToDeleteAll();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        QTest::keyClick(box->windowHandle(), key);
        ASSERT_TRUE(soon([&] { return box.isNull() || !box->isVisible(); }));
        ASSERT_TRUE(soon([&] { return !controller.state().confirmClear; }));
        // Lets events queued by the closing box run, so that a deletion triggered by it would show
        // in the counts below.
        QTest::qWait(0);
        EXPECT_EQ(saved(), 5U);
        EXPECT_EQ(controller.state().records->size(), 5U);
    }

    // Back to the index, and the window shows what its widgets paint.
    window->activateWindow();
    ASSERT_TRUE(soon([&] { return window->isActiveWindow(); }));
    click(screen->stack().backButton());
    ASSERT_TRUE(soon([&] { return screen->stack().depth() == 0; }));
    EXPECT_TRUE(screen->path().empty());
    EXPECT_TRUE(testing::shownAsPainted(*window));
}

} // namespace benchmarksWindowTests
} // namespace
} // namespace zorva::ui
