// Without any bus the lock watcher connects nothing, requests nothing and delays nothing.

#include "ComposerTestSupport.hpp"
#include "ZorvaUI/Shell/Lock/ScreenLockWatcher.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorva::ui {
namespace {
namespace screenLockNoBusTests {

TEST(ScreenLockWatcherWithoutBus, ConnectsNothing) {
    // Before anything in the process reaches a bus.
    ASSERT_EQ(::unsetenv("DBUS_SESSION_BUS_ADDRESS"), 0);
    ASSERT_EQ(::unsetenv("DISPLAY"), 0);
    ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorva-no-bus", 1), 0);

    ScreenLockWatcher watcher;
    QSignalSpy requested(&watcher, &ScreenLockWatcher::lockRequested);
    QSignalSpy resolved(&watcher, &ScreenLockWatcher::sessionResolved);
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_TRUE(testing::waitUntil([&] { return ran; }));
    QApplication::processEvents();
    EXPECT_FALSE(watcher.watchesSessionBus());
    EXPECT_FALSE(watcher.watchesSystemBus());
    EXPECT_TRUE(watcher.sessionPath().isEmpty());
    EXPECT_TRUE(requested.isEmpty());
    EXPECT_TRUE(resolved.isEmpty());
}

} // namespace screenLockNoBusTests
} // namespace
} // namespace zorva::ui
