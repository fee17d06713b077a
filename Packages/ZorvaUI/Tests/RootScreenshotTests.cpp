// The launch view and the failure view (damaged, newer) against the reference PNGs in
// screenshots/, in both schemes, at the window's smallest size.
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Shell/BootFailureView.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace rootScreenshotTests {

using design::ColorScheme;

// The text is part of the picture, so a change of wording or length here alters the reference
// images. A kind other than damaged gets the newer-version text.
BootFailure failureOf(BootFailure::Kind kind) {
    return {kind,
            kind == BootFailure::Kind::damaged
                ? QStringLiteral("The database file is damaged and cannot be opened. You can "
                                 "start with a new database: the damaged file is kept on this "
                                 "computer, and your downloaded models, attachments and keys "
                                 "are not touched.")
                : QStringLiteral("This data was saved by a newer version of TEVK Zorva. "
                                 "Update the app to open it. Your data was left as it is.")};
}

struct Scene {
    const char *name;
    // Returns a new widget without a parent; the caller must give it one.
    std::function<QWidget *()> make;
};

// Built once. SceneShot::scene is an index into this list, so the generated tests and the body
// must use the same one.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"root-launch", [] { return static_cast<QWidget *>(new LaunchView); }},
        {"root-failure-damaged",
         [] {
             return static_cast<QWidget *>(
                 new BootFailureView(failureOf(BootFailure::Kind::damaged)));
         }},
        {"root-failure-newer",
         [] {
             return static_cast<QWidget *>(
                 new BootFailureView(failureOf(BootFailure::Kind::newer)));
         }},
    };
    return all;
}

class RootScreenshots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(RootScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const ::zorva::testing::SceneShot shot = GetParam();
    // A reference into the static list, valid for the whole test.
    const Scene &scene = scenes()[shot.scene];
    QWidget frame;
    // Set before the scene is made, so the widgets are built under the shot's scheme, and kept
    // until the test ends.
    const testing::ApplicationScheme shownScheme(shot.dark ? ColorScheme::dark : ColorScheme::light,
                                                 true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the view a child of `frame`, which deletes it at the end of the test.
    layout->addWidget(scene.make());
    frame.resize(860, 560);
    frame.show();
    // Lets the pending layout and show events run, so the view has its final geometry when it is
    // rendered.
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

// The shots are made from scenes(), so a new scene there needs no change here, only its reference
// images.
INSTANTIATE_TEST_SUITE_P(Scenes, RootScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace rootScreenshotTests
} // namespace
} // namespace zorva::ui
