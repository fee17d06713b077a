/*
 * Compares pictures of the data controls page with stored references, for each state in a scene
 * table and in the scheme its parameter asks for. A test builds the page on the fixture's model,
 * lets its real load finish, then lays the scene's state over a copy of the loaded one and puts it
 * back through the probe, so the page redraws from the controller's signal. Since the parameter
 * names its scene by index, the table given to the suite and the one read in the test must be the
 * same.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "DataControlsProbe.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace dataControlsScreenshotTests {

struct DataScene {
    const char *name;
    // The state shown over the loaded page; none keeps it idle.
    std::function<void(DataControlsState &)> put;
};

// Built on the first call, so the table is there however early the suite's parameters are made,
// and kept for the whole run, so a reference to a scene stays valid.
const std::vector<DataScene> &dataScenes() {
    static const std::vector<DataScene> scenes{
        {"data-idle", nullptr},
        {"data-exporting", [](DataControlsState &state) { state.isExporting = true; }},
        {"data-working", [](DataControlsState &state) { state.working = DataControlsKind::usage; }},
        {"data-report",
         [](DataControlsState &state) {
             state.report = QStringLiteral("1,204 usage lines removed, 96 KB freed.");
         }},
        {"data-failure",
         [](DataControlsState &state) {
             state.failure = DeletionFailure{
                 QStringLiteral("3 keys removed from the keyring. 1 key stayed in the keyring: "
                                "The keyring is locked."),
                 true};
         }},
    };
    return scenes;
}

class DataControlsShots : public AppModelFixture,
                          public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(DataControlsShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Numbers and sizes the page formats with the default locale must not follow the machine's
    // language, or the text would differ from the reference.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto shot = GetParam();
    const DataScene &scene = dataScenes()[shot.scene];
    QWidget frame;
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new DataControlsView(*model);
    layout->addWidget(page);
    frame.resize(560, 1240);
    frame.show();
    DataControlsController &controller = page->controller();
    // The page's own load has to end first: a measured figure arriving after the probe's state
    // could replace the fixed one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().storage.has_value(); }, 30'000));
    // A fixed figure, whatever size this machine's database file takes.
    DataControlsState state = controller.state();
    state.storage = persistence::StorageUsage{2'400'000, 1'300'000, 12};
    // An empty function tests false, so "data-idle" shows the loaded state with only the storage
    // figure changed.
    if (scene.put) {
        scene.put(state);
    }
    // All five parts are named whatever the scene changed, so one call serves the whole table.
    DataControlsProbe::set(controller, std::move(state),
                           DataControlsChange::storage | DataControlsChange::exporting |
                               DataControlsChange::working | DataControlsChange::report |
                               DataControlsChange::failure);
    QApplication::processEvents();
    // Which widget got the focus can depend on the window system, and a focus mark would show in
    // the picture. The second round of events lets the page repaint without it.
    if (QWidget *focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Data, DataControlsShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(dataScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace dataControlsScreenshotTests
} // namespace
} // namespace zorva::ui::testing
