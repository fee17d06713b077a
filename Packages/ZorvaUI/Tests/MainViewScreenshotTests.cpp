// The lock screen (with and without its message) and the working layout (with and without the
// sidebar) against the reference PNGs in screenshots/, in both schemes, on the real application
// model in a private D-Bus session.

#include "AppModelFixture.hpp"
#include "ComposerTestSupport.hpp"
#include "PamTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Shell/LockView.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QSignalSpy>
#include <QToolBar>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace mainViewScreenshotTests {

struct Scene {
    const char *name;
    bool locked;
    std::function<void(MainView &)> act;
};

struct Shot {
    std::size_t scene;
    bool dark;
};

const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"lock", true, [](MainView &) {}},
        {"lock-message", true,
         [](MainView &main) {
             LockView &lock = *main.lockView();
             QSignalSpy finished(&lock, &LockView::unlockFinished);
             lock.unlock();
             ASSERT_TRUE(testing::waitUntil([&] { return !finished.isEmpty(); }));
         }},
        {"working", false, [](MainView &) {}},
        {"working-no-sidebar", false,
         [](MainView &main) {
             main.sidebarToggle()->trigger();
             main.sidebarSlide()->setCurrentTime(main.sidebarSlide()->duration());
         }},
    };
    return all;
}

void PrintTo(const Shot &shot, std::ostream *os) {
    *os << scenes()[shot.scene].name << (shot.dark ? " dark" : " light");
}

class MainViewScreenshots : public testing::AppModelFixture,
                            public ::testing::WithParamInterface<Shot> {};

TEST_P(MainViewScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const Shot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    const testing::PamConfig config(testing::denyRules);
    model->setOnboardingDone(true);
    model->setIsLocked(scene.locked);
    model->setAppearance(shot.dark ? design::ColorScheme::dark : design::ColorScheme::light);

    QMainWindow window;
    QToolBar toolbar(&window);
    window.addToolBar(&toolbar);
    auto *main = new MainView(*model, toolbar, config.service(), &window);
    window.setCentralWidget(main);
    window.show();
    QApplication::processEvents();
    main->resize(MainView::minimumWindowWidth, MainView::minimumWindowHeight);
    scene.act(*main);
    QApplication::processEvents();
    // No caret: its blink would make the picture depend on the moment.
    if (LockView *lock = main->lockView()) {
        lock->passwordField()->clearFocus();
    }
    QApplication::processEvents();

    const QImage image = ::zorva::testing::renderWidget(*main, 1);
    const QString name = QStringLiteral("main-view-%1-%2")
                             .arg(QString::fromLatin1(scene.name),
                                  shot.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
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

INSTANTIATE_TEST_SUITE_P(Scenes, MainViewScreenshots, ::testing::ValuesIn(shots()),
                         [](const ::testing::TestParamInfo<Shot> &shot) {
                             std::string name = scenes()[shot.param.scene].name;
                             for (char &c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name + (shot.param.dark ? "_dark" : "_light");
                         });

} // namespace mainViewScreenshotTests
} // namespace
} // namespace zorva::ui
