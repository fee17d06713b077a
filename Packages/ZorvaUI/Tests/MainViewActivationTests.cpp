// The main view's refresh of the installed models when the application becomes active again, in
// a real window on a virtual X server. Without a window manager the application's state follows
// the keyboard focus, so the test's own X client takes the focus away and gives it back, as a
// desktop does when the user switches to another program and returns.

#include "AppModelFixture.hpp"
#include "ComposerTestSupport.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace mainViewActivationTests {

using testing::waitUntil;

// A second client of the X server that moves the keyboard focus.
class FocusMover {
public:
    FocusMover()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~FocusMover() { xcb_disconnect(m_connection); }
    FocusMover(const FocusMover &) = delete;
    FocusMover &operator=(const FocusMover &) = delete;

    [[nodiscard]] bool connected() const { return xcb_connection_has_error(m_connection) == 0; }
    // The focus to `window`, or to no window at all.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
};

class MainViewActivationTest : public testing::AppModelFixture {};

TEST_F(MainViewActivationTest, ReturningToTheApplicationRefreshesTheInstalledModels) {
    FocusMover mover;
    ASSERT_TRUE(mover.connected());
    model->setOnboardingDone(true);
    QMainWindow window;
    auto *toolbar = new QToolBar(&window);
    window.addToolBar(toolbar);
    window.setCentralWidget(new MainView(*model, *toolbar));
    window.resize(1180, 780);
    window.show();
    // No window manager gives a new window the focus: the test's client does.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    mover.focus(static_cast<xcb_window_t>(window.winId()));
    ASSERT_TRUE(
        waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    // Whatever the start and the first activation read has arrived.
    QTest::qWait(1000);

    // A model folder's bytes arrive on disk while the application is in front.
    const std::filesystem::path models = data / "Models";
    std::filesystem::create_directories(models);
    const std::int64_t before = model->local().totalBytes();
    {
        std::ofstream file(models / "arrived.bin", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i) {
            file << block;
        }
    }

    mover.focus(XCB_NONE);
    ASSERT_TRUE(
        waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationInactive; }));
    // Going to the background reads nothing.
    QTest::qWait(500);
    EXPECT_EQ(model->local().totalBytes(), before);

    mover.focus(static_cast<xcb_window_t>(window.winId()));
    ASSERT_TRUE(
        waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    EXPECT_TRUE(waitUntil([&] { return model->local().totalBytes() >= before + 4 * (1 << 20); }));
}

} // namespace mainViewActivationTests
} // namespace
} // namespace zorva::ui
