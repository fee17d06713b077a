// The program's window mapped on a virtual X server of 1440 by 900 pixels at a scale factor of
// 2, on a private session bus where a stand-in owns the desktop portal's name: the window and
// its minimum fit that screen, and a light/dark change the portal signals is followed at once,
// down to the window's pixels as the X server holds them.
#include "DesktopFixture.hpp"
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QFuture>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {
namespace desktopWindowTests {

constexpr int deadline = 20000;

// The mean brightness of an image, 0 (black) to 1 (white), over a grid of its pixels.
double brightness(const QImage &image) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

class DesktopWindow : public testing::DesktopFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The portal comes after the program started, on a connection of its own.
        ASSERT_TRUE(startPortal());
        model->setOnboardingDone(true);
        window = bootedWindow();
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->findChild<MainView *>() != nullptr; }, deadline));
        main = window->findChild<MainView *>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, deadline));
    }
    void TearDown() override {
        window.reset();
        portal.reset();
    }

    void signalScheme(uint scheme) { ASSERT_TRUE(portal->signalScheme(scheme)); }
    [[nodiscard]] double windowBrightness() const {
        QCoreApplication::processEvents();
        return brightness(window->screen()->grabWindow(window->winId()).toImage());
    }

    std::unique_ptr<MainWindow> window;
    MainView *main = nullptr;
};

TEST_F(DesktopWindow, TheWindowAndItsMinimumFitTheScreenItOpensOn) {
    const QScreen &screen = *window->screen();
    EXPECT_DOUBLE_EQ(window->devicePixelRatioF(), 2.0);
    const QSize available = screen.availableGeometry().size();
    // 1440 by 900 pixels are 720 by 450 points: less than the usual 860 by 560.
    ASSERT_LT(available.width(), MainWindow::minimumWidth);
    ASSERT_LT(available.height(), MainWindow::minimumHeight);
    QTest::qWait(50);
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(screen.availableGeometry().contains(frame))
        << frame.width() << "x" << frame.height();
    EXPECT_LE(window->minimumSize().width(), available.width());
    EXPECT_LE(window->minimumSize().height(), available.height());
    EXPECT_LE(main->minimumWidth(), roomOnScreen(*main).width());
    EXPECT_LE(main->minimumHeight(), roomOnScreen(*main).height());
    // Made as small as it may be, it still lays out within the screen.
    window->resize(window->minimumSize());
    QTest::qWait(50);
    EXPECT_TRUE(screen.availableGeometry().contains(window->frameGeometry()));
    EXPECT_EQ(main->window(), window.get());
}

TEST_F(DesktopWindow, ALightOrDarkChangeOfTheDesktopIsFollowedLive) {
    EXPECT_EQ(design::ZorvaAppearance::of(main).colorScheme(), design::ColorScheme::light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowBrightness() > 0.6; }, deadline))
        << windowBrightness();

    signalScheme(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return design::ZorvaAppearance::of(main).colorScheme() == design::ColorScheme::dark;
        },
        deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowBrightness() < 0.3; }, deadline))
        << windowBrightness();

    signalScheme(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return design::ZorvaAppearance::of(main).colorScheme() == design::ColorScheme::light;
        },
        deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowBrightness() > 0.6; }, deadline))
        << windowBrightness();
}

} // namespace desktopWindowTests
} // namespace
} // namespace zorva::ui
