#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QPromise>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace mainWindowTests {

TEST(MainWindow, HasItsNameTitleAndDefaultSizeAndBootsOnceItsLaunchViewIsShown) {
    // A boot that never ends; it goes after the window.
    QPromise<std::shared_ptr<AppModel>> pending;
    pending.start();
    int boots = 0;
    MainWindow window([&](std::stop_token) {
        ++boots;
        return pending.future();
    });
    EXPECT_EQ(boots, 0);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TEVK Zorva"));
    // Its default and minimum sizes, each within the room of the screen (the offscreen one is
    // 800 by 600): the content's minimum with the menu bar above it.
    const QSize room = roomOnScreen(window);
    ASSERT_FALSE(room.isEmpty());
    EXPECT_EQ(window.size(), QSize(1180, 780).boundedTo(room));
    ASSERT_GT(window.menuBar()->height(), 0);
    EXPECT_EQ(window.minimumSize(), QSize(860, 560 + window.menuBar()->height()).boundedTo(room));
    ASSERT_NE(window.rootView(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.rootView());
    EXPECT_EQ(window.rootView()->state(), ZorvaRootView::State::launching);
    ASSERT_NE(window.rootView()->launchView(), nullptr);
    EXPECT_TRUE(window.rootView()->launchView()->isVisible());
    EXPECT_EQ(window.rootView()->launchView()->accessibleName(),
              QStringLiteral("TEVK Zorva is starting"));
    EXPECT_EQ(boots, 1);
    EXPECT_EQ(window.model(), nullptr);
    // The menus are there from the start, on no model.
    ASSERT_NE(window.commands(), nullptr);
    EXPECT_EQ(window.commands()->app(), nullptr);
}

} // namespace mainWindowTests
} // namespace
} // namespace zorva::ui
