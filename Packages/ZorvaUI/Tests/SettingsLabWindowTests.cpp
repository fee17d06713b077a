// The settings page in a window mapped on a virtual X server: the lock switch clicked through
// the window system opens the password dialog window-modal with the keyboard in its field, and
// Escape cancels it with nothing changed or shown.
#include "AppModelFixture.hpp"
#include "PamTestSupport.hpp"
#include "ZorvaUI/Lab/SettingsLab/LockPasswordDialog.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace zorva::ui::testing {
namespace {
namespace settingsLabWindowTests {

class SettingsLabWindow : public AppModelFixture {};

TEST_F(SettingsLabWindow, TheLockDialogIsWindowModalWithFocusInItsFieldAndEscapeCancels) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const PamConfig config(testing::checkedRules);
    QMainWindow window;
    auto *page = new SettingsLabView(*model, nullptr, config.service());
    window.setCentralWidget(page);
    window.resize(700, 900);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QCheckBox *toggle = page->lockSwitch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->isVisible(); }, 10'000));
    // The page's first reads (on the serial lane) and the layouts they start have settled.
    bool read = false;
    model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                    [&](JobResult<bool> &) { read = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10'000));
    for (int level = 0; level < 12; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      toggle->mapTo(&window, toggle->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->lockDialog() != nullptr; }, 10'000));
    LockPasswordDialog *dialog = page->lockDialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Turn on the app lock"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog->field(); }, 10'000));
    // The window behind takes no input meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);

    for (const char key : std::string_view("typed")) {
        QTest::keyClick(dialog->windowHandle(), key);
    }
    EXPECT_EQ(dialog->field()->text(), QStringLiteral("typed"));
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->lockDialog() == nullptr; }, 10'000));
    EXPECT_FALSE(page->controller().state().lockBusy);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(model->appLockEnabled());
    EXPECT_EQ(page->controller().state().lockMessage, std::nullopt);
    EXPECT_FALSE(config.checkerParent().has_value());
}

} // namespace settingsLabWindowTests
} // namespace
} // namespace zorva::ui::testing
