// The launch view and the failure view (damaged, newer) against the reference PNGs in
// screenshots/, in both schemes, at the window's smallest size.
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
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
    std::function<QWidget *()> make;
};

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

struct Shot {
    std::size_t scene;
    bool dark;
};

class RootScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(RootScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const Shot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    QWidget frame;
    auto *appearance = new design::ZorvaAppearance(&frame);
    appearance->setSchemeOverride(shot.dark ? ColorScheme::dark : ColorScheme::light);
    appearance->setReduceMotionOverride(true);
    appearance->install(&frame);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scene.make());
    frame.resize(860, 560);
    frame.show();
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(
        image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
        QStringLiteral("%1-%2").arg(QString::fromLatin1(scene.name),
                                    shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))));
}

std::vector<Shot> shots() {
    std::vector<Shot> all;
    for (std::size_t scene = 0; scene < scenes().size(); ++scene) {
        for (const bool dark : {false, true}) {
            all.push_back({scene, dark});
        }
    }
    return all;
}

std::string shotName(const ::testing::TestParamInfo<Shot> &shot) {
    std::string name = scenes()[shot.param.scene].name;
    for (char &c : name) {
        c = c == '-' ? '_' : c;
    }
    return name + (shot.param.dark ? "_dark" : "_light");
}

INSTANTIATE_TEST_SUITE_P(Scenes, RootScreenshots, ::testing::ValuesIn(shots()), shotName);

} // namespace rootScreenshotTests
} // namespace
} // namespace zorva::ui
