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

// One picture to take: the lock state the model gets before the view is built, and an action that
// runs once the view is shown and sized.
struct Scene {
    const char *name;
    bool locked;
    std::function<void(MainView &)> act;
};

// A shot refers to its scene by position in this list, so the list is static and keeps one order
// for the whole run.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"lock", true, [](MainView &) {}},
        {"lock-message", true,
         [](MainView &main) {
             // Dereferencing is fine here because this scene is built locked, so the view has a
             // lock screen.
             LockView &lock = *main.lockView();
             // The spy is in place before the check starts, so its outcome cannot be missed. The
             // field is empty and the deny rules refuse it, which leaves the message on screen.
             QSignalSpy finished(&lock, &LockView::unlockFinished);
             lock.unlock();
             ASSERT_TRUE(testing::waitUntil([&] { return !finished.isEmpty(); }));
         }},
        {"working", false, [](MainView &) {}},
        {"working-no-sidebar", false,
         [](MainView &main) {
             main.sidebarToggle()->trigger();
             // Jumps to the end of the slide, so the picture does not depend on how far the
             // animation got.
             main.sidebarSlide()->setCurrentTime(main.sidebarSlide()->duration());
         }},
    };
    return all;
}

class MainViewScreenshots : public testing::AppModelFixture,
                            public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(MainViewScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    // Declared before the window, so the private PAM configuration outlives the view that uses its
    // service.
    const testing::PamConfig config(testing::denyRules);
    model->setOnboardingDone(true);
    model->setIsLocked(scene.locked);
    model->setAppearance(shot.dark ? design::ColorScheme::dark : design::ColorScheme::light);

    QMainWindow window;
    // On the stack after the window, so it is destroyed first and takes itself off its parent,
    // which then does not delete it again.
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

    // Renders the view rather than the window, which leaves the toolbar out of the picture.
    const QImage image = ::zorva::testing::renderWidget(*main, 1);
    const QString name = ::zorva::testing::referenceName(shot, QStringLiteral("main-view-"));
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Scenes, MainViewScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace mainViewScreenshotTests
} // namespace
} // namespace zorva::ui
