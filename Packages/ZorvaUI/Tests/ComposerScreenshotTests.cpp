/*
 * Renders the composer in a table of named scenes, and the context meter on its own, and compares
 * each picture with a stored reference. A scene pairs a name with a function that edits a
 * ComposerOwner. The scene test builds a fresh owner in the light or dark scheme, applies the edit
 * through change, lets settle finish thumbnails and layout, and only then renders the frame. One
 * table feeds both the list of test parameters and the lookup by index. The meter test needs no
 * owner and sets plain meters side by side.
 */
#include "ApplicationScheme.hpp"
#include "ComposerTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"
#include "ZorvaUI/Chat/Composer/InputRow.hpp"
#include "ZorvaUI/Chat/Dictation/Dictation.hpp"

#include <QApplication>
#include <QHBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace composerScreenshotTests {

using design::ColorScheme;
using persistence::AttachmentKind;
using testing::ComposerOwner;

struct Scene {
    const char *name;
    // Runs inside ComposerOwner::change, so a redraw follows whatever it edits.
    std::function<void(ComposerOwner &)> fill;
};

// The static is built on first use and then shared, so the index in a shot finds the same scene
// that the parameter was made from.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"composer-empty", [](ComposerOwner &) {}},
        {"composer-text",
         [](ComposerOwner &o) {
             o.text = "A question over two lines,\nwith the second one here";
             o.fraction = 0.42;
         }},
        {"composer-drafts",
         [](ComposerOwner &o) {
             o.drafts.push_back(testing::imageDraft("beach.jpg"));
             o.drafts.push_back(testing::imageDraft("plan.jpg", 600, QColor(0xC0, 0x26, 0x1F)));
             o.drafts.push_back(testing::fileDraft(AttachmentKind::pdf, "Quarterly report.pdf"));
             o.drafts.push_back(
                 testing::fileDraft(AttachmentKind::text, "a-very-long-file-name-that-wraps.txt"));
         }},
        {"composer-generating",
         [](ComposerOwner &o) {
             o.generating = true;
             o.fraction = 0.75;
         }},
        {"composer-thinking-on",
         [](ComposerOwner &o) {
             // A set value shows the toggle and an unset one hides it, so the on and off scenes
             // both have to assign it.
             o.thinking = true;
             o.text = "Think this through";
         }},
        {"composer-thinking-off", [](ComposerOwner &o) { o.thinking = false; }},
        {"composer-on-device",
         [](ComposerOwner &o) {
             // The mlx provider brings up the on-device badge, because this scene leaves thinking
             // unset.
             o.ref = core::ModelRef(core::ProviderKind::mlx, "llama-3.2-3b");
             o.modelName = "Llama 3.2 3B";
             o.fraction = 0.95;
         }},
        {"composer-focused",
         [](ComposerOwner &o) {
             o.text = "Typing";
             // The field can take focus only in a shown, active window, so this scene settles
             // early; the test settles once more afterwards.
             o.settle();
             o.frame()->activateWindow();
             o.composer->field()->setFocus(Qt::MouseFocusReason);
             auto *row = o.composer->findChild<InputRow *>();
             // Waits for the end of the outline's animation, or the picture would depend on how
             // far it had come.
             testing::waitUntil([row] { return row->focusProgress() == 1.0; });
         }},
        {"composer-dictation",
         [](ComposerOwner &o) {
             // Under reduce motion the dictation waveform stands still, so the picture does not
             // depend on the moment it is taken.
             o.appearance().setReduceMotionOverride(true);
             o.composer->dictation().setIsRecording(true);
         }},
        {"composer-dictation-on-device",
         [](ComposerOwner &o) {
             o.appearance().setReduceMotionOverride(true);
             o.composer->dictation().setOnDevice(true);
             o.composer->dictation().setIsRecording(true);
         }},
    };
    return all;
}

class ComposerScreenshots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(ComposerScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // A caret that never blinks draws the same in every shot.
    QApplication::setCursorFlashTime(0);
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    ComposerOwner owner(shot.dark ? ColorScheme::dark : ColorScheme::light);
    owner.change(scene.fill);
    owner.settle();
    const QImage image = ::zorva::testing::renderWidget(*owner.frame(), 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Scenes, ComposerScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

// The meter's three colours side by side: cyan, amber and red.
class MeterScreenshots : public ::testing::TestWithParam<bool> {};

TEST_P(MeterScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const bool dark = GetParam();
    QWidget frame;
    const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark : ColorScheme::light);
    frame.setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(&frame);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(16);
    // The values sit around the colour steps: 0.7 is still cyan and 0.71 amber, 0.9 is still amber
    // and 0.95 red.
    for (const double fraction : {0.0, 0.42, 0.7, 0.71, 0.9, 0.95, 1.0}) {
        // The frame owns each meter as its parent and deletes it at the end of the test.
        layout->addWidget(new ContextMeter(fraction, &frame));
    }
    frame.show();
    frame.adjustSize();
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 2);
    EXPECT_TRUE(::zorva::testing::matchesReference(
        image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
        ::zorva::testing::referenceName({.name = "context-meter", .dark = dark})));
}

INSTANTIATE_TEST_SUITE_P(Schemes, MeterScreenshots, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &scheme) {
                             return std::string(scheme.param ? "dark" : "light");
                         });

} // namespace composerScreenshotTests
} // namespace
} // namespace zorva::ui
