/*
 * Renders the settings page in a set of fixed states and compares each image with a stored
 * reference. A scene pairs a name with a function that builds its state, and a shot picks a scene
 * by index along with a light or dark scheme. The test builds the page on the fixture's model,
 * waits for the page's own first reads, and only then replaces the controller's state through
 * SettingsLabProbe. In the other order a late read could overwrite the scene.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace zorva::ui {

// Puts a state as a finished read or lock change would.
struct SettingsLabProbe {
    // The state has to be in place before the signal, since receivers read it from the controller.
    // Inverting the empty flag set reports every kind of change, so the whole page refreshes.
    static void put(SettingsLabController &controller, SettingsLabState state) {
        controller.m_state = std::move(state);
        Q_EMIT controller.changed(~SettingsChanges());
    }
};

namespace testing {
namespace {
namespace settingsLabScreenshotTests {

// The base for the scenes after a successful read; they change only the fields they are about.
SettingsLabState loaded() {
    SettingsLabState state;
    state.defaultsLoaded = true;
    state.defaults.temperature = 0.8;
    state.defaults.maxOutputTokens = 2048;
    state.defaultRouting = core::RoutingMode::balanced;
    state.profile = local::InferenceProfile::efficiency;
    return state;
}

// The state is a function, so each shot gets a fresh one built when it is needed.
struct Scene {
    const char *name;
    std::function<SettingsLabState()> state;
};

// Shots refer to scenes by their position in this list, both when the suite is instantiated and
// when a test looks its scene up.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all{
        {"settings-lab-loading", [] { return SettingsLabState{}; }},
        {"settings-lab-loaded", loaded},
        {"settings-lab-read-error",
         [] {
             SettingsLabState state;
             state.defaultsError = QStringLiteral("no such table: setting");
             return state;
         }},
        {"settings-lab-no-password",
         [] {
             SettingsLabState state = loaded();
             state.lockMessage = noPasswordNotice();
             return state;
         }},
        {"settings-lab-lock-failed",
         [] {
             SettingsLabState state = loaded();
             state.lockMessage = lockFailureNotice();
             return state;
         }},
        {"settings-lab-profile-note",
         [] {
             SettingsLabState state = loaded();
             state.profile = local::InferenceProfile::adaptive;
             state.profileNote = QStringLiteral("Shorter answers while the computer is warm.");
             return state;
         }},
    };
    return all;
}

// The parameter comes in through the interface class because the fixture already brings
// GoogleTest's test base.
class SettingsLabShots : public AppModelFixture,
                         public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(SettingsLabShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    QWidget frame;
    // Set up before the page is built and kept until the test ends, so construction and rendering
    // see the same scheme.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new SettingsLabView(*model, nullptr);
    layout->addWidget(page);
    // A fixed size, because the image has to match the reference in its dimensions too.
    frame.resize(560, 1240);
    frame.show();
    // The first reads settle (they share the serial lane), then the scene's state stands in.
    bool drained = false;
    model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                    [&](JobResult<bool> &) { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 30'000));
    SettingsLabProbe::put(page->controller(), scenes()[shot.scene].state());
    // Handling one event can post others, such as layout requests and repaints, so a single pass
    // might leave the page half updated.
    for (int i = 0; i < 12; ++i) {
        QApplication::processEvents();
    }
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsLabShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace settingsLabScreenshotTests
} // namespace
} // namespace testing
} // namespace zorva::ui
