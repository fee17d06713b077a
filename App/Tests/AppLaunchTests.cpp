// Runs inside a virtual X server (scripts/with-xvfb): starts zorva, waits until the X server lists
// a window titled "TEVK Zorva", then ends the program.
#include "TestPaths.hpp"
#include "WindowProbe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// Handed to posix_spawn as the child's environment, so the setenv calls in the test must come
// before the spawn to reach the program.
extern char **environ;

namespace {

// Polls without blocking: with WNOHANG, waitpid returns 0 while the child still runs and its pid
// once it has ended, which also reaps it.
bool programExited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

TEST(AppLaunch, MainWindowAppearsWithItsTitle) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";

    // mkdtemp overwrites the six X characters in place, so this has to be a writable string; the
    // folder it makes is open to its owner only.
    std::string runtime = "/tmp/zorva-app-test-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (runtime + "/data").c_str(), 1);

    const std::string program = zorva::testsupport::buildPath(ZORVA_APP_PATH).string();
    const char *path = program.c_str();
    char *const argv[] = {const_cast<char *>(path), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0);

    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends on the window, the deadline or the program's own exit, so an early crash does not cost
    // the full minute.
    while (!seen && std::chrono::steady_clock::now() < deadline && !programExited(pid)) {
        seen = zorva::apptests::zorvaWindowShown();
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // SIGTERM quits as closing the window does.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With an error code, a failed removal does not throw and so cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);

    // Checked last, so a missing window still leaves the program ended and its folder removed.
    EXPECT_TRUE(seen) << "no window titled TEVK Zorva appeared";
}

} // namespace
