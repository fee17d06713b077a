#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {

TEST(MainWindow, HasItsNameTitleAndDefaultSize) {
    MainWindow window;
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zorva"));
    EXPECT_EQ(window.size(), QSize(1180, 780));
    ASSERT_NE(window.launchView(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.launchView());
    EXPECT_TRUE(window.launchView()->isVisible());
}

} // namespace
} // namespace zorva::ui
