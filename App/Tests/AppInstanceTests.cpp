// Runs inside a virtual X server with a keyring of its own (scripts/with-keyring, then
// scripts/with-xvfb): the real program on data folders of its own. A second start on a folder
// brings the first one's window forward and exits 0; another folder runs beside it; a killed
// instance's lock is taken over; a live holder that does not answer makes a start exit 1 with a
// sentence, however old its lock file.
#include "TestPaths.hpp"
#include "WindowProbe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// One run of the program, its standard error in a file.
class Program {
public:
    Program(const fs::path &dataHome, const fs::path &errors) {
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = zorva::testsupport::buildPath(ZORVA_APP_PATH).string();
        const char *path = program.c_str();
        char *const argv[] = {const_cast<char *>(path), nullptr};
        if (::posix_spawn(&m_pid, path, &actions, nullptr, argv, environ) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { (void)stop(SIGKILL); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The exit status once it has ended by itself; absent while it runs.
    std::optional<int> exited() {
        if (m_pid <= 0) {
            return m_status;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }
    // Sends the signal and reaps it; false when it had to be killed after a minute.
    bool stop(int signal) {
        if (m_pid <= 0) {
            return true;
        }
        ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_pid = 0;
        return true;
    }

private:
    pid_t m_pid = 0;
    std::optional<int> m_status;
};

// Polls until `done` or the program ends; the limit only keeps a broken run from hanging.
template <class F>
bool waitFor(Program &program, F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        if (program.exited()) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string readAll(const fs::path &path) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (file) {
        std::array<char, 4096> buffer{};
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
            text.append(buffer.data(), got);
        }
    }
    return text;
}

// Starts a helper on the data folder and waits for its "ready"; its pid, or 0.
pid_t startHolder(const fs::path &dataHome, const char *path) {
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    int fds[2];
    if (::pipe(fds) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char *const argv[] = {const_cast<char *>(path), nullptr};
    pid_t holder = 0;
    if (::posix_spawn(&holder, path, &actions, nullptr, argv, environ) != 0) {
        holder = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char line[64] = {};
    if (holder > 0 && ::read(fds[0], line, sizeof line - 1) <= 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        holder = 0;
    }
    ::close(fds[0]);
    return holder;
}

void killHolder(pid_t holder) {
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
}

// The folders of one test and the standard error of each start.
class AppInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
        ASSERT_NE(::mkdtemp(root.data()), nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    [[nodiscard]] fs::path home(const std::string &name) const {
        return fs::path(root) / ("data home " + name);
    }
    [[nodiscard]] fs::path log(const std::string &name) const { return fs::path(root) / name; }
    [[nodiscard]] static fs::path data(const fs::path &home) {
        return home / "TEVK Zorva" / "Data";
    }
    static bool topmostIs(pid_t pid) {
        const auto owners = zorva::apptests::zorvaWindowOwners();
        return !owners.empty() && owners.front() == pid;
    }
    static bool showsWindowOf(pid_t pid) {
        const auto owners = zorva::apptests::zorvaWindowOwners();
        return std::find(owners.begin(), owners.end(), pid) != owners.end();
    }

    std::string root = "/tmp/zorva-instance-test-XXXXXX";
};

TEST_F(AppInstance, ASecondStartRaisesTheFirstAndAnotherFolderRunsBeside) {
    Program first(home("a"), log("first.txt"));
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(waitFor(first, [&] {
        return showsWindowOf(first.pid()) && fs::exists(data(home("a")) / "zorva.sqlite");
    })) << readAll(log("first.txt"));

    Program beside(home("b"), log("beside.txt"));
    ASSERT_TRUE(waitFor(beside, [&] { return topmostIs(beside.pid()); }))
        << readAll(log("beside.txt"));
    EXPECT_FALSE(first.exited());

    Program second(home("a"), log("second.txt"));
    EXPECT_TRUE(waitFor(second, [&] { return second.exited().has_value(); }));
    EXPECT_EQ(second.exited(), std::optional(0)) << readAll(log("second.txt"));
    EXPECT_TRUE(waitFor(first, [&] { return topmostIs(first.pid()); }))
        << "the first window did not come forward";
    EXPECT_FALSE(first.exited());
    EXPECT_FALSE(beside.exited());
}

TEST_F(AppInstance, ASilentInstanceRefusesWithASentenceAndAKilledOnesLockIsTakenOver) {
    // It holds the folder's lock and its socket but answers nothing. (A stopped program would
    // do, but one stopped in a server grab freezes the whole display.)
    const pid_t silent =
        startHolder(home("a"), zorva::testsupport::buildPath(ZORVA_SILENT_INSTANCE).c_str());
    ASSERT_GT(silent, 0);
    Program refused(home("a"), log("refused.txt"));
    EXPECT_TRUE(waitFor(refused, [&] {
        return readAll(log("refused.txt")).find("did not answer") != std::string::npos;
    })) << readAll(log("refused.txt"));
    // The sentence shows in a message box too; ending it ends the start, refused.
    EXPECT_TRUE(waitFor(refused, [&] { return showsWindowOf(refused.pid()); }));
    ::kill(refused.pid(), SIGTERM);
    EXPECT_TRUE(waitFor(refused, [&] { return refused.exited().has_value(); }));
    EXPECT_EQ(refused.exited(), std::optional(1));
    EXPECT_NE(readAll(log("refused.txt")).find(data(home("a")).string()), std::string::npos)
        << readAll(log("refused.txt"));
    EXPECT_EQ(::kill(silent, 0), 0) << "the holder keeps running";
    killHolder(silent);

    // Killed: no chance to give the lock or the socket back.
    Program first(home("a"), log("first.txt"));
    ASSERT_TRUE(waitFor(first, [&] { return showsWindowOf(first.pid()); }))
        << readAll(log("first.txt"));
    EXPECT_TRUE(first.stop(SIGKILL));
    EXPECT_TRUE(fs::exists(data(home("a")) / "zorva.lock"));
    Program next(home("a"), log("next.txt"));
    EXPECT_TRUE(waitFor(next, [&] { return showsWindowOf(next.pid()); }))
        << readAll(log("next.txt"));
    EXPECT_FALSE(next.exited());
    EXPECT_TRUE(next.stop(SIGTERM)) << "it did not end on SIGTERM";
}

TEST_F(AppInstance, ALiveHoldersOldLockStillRefuses) {
    // A process that holds the folder's lock and has no socket.
    const pid_t holder =
        startHolder(home("a"), zorva::testsupport::buildPath(ZORVA_LOCK_HOLDER).c_str());
    ASSERT_GT(holder, 0);

    // Older than Qt's default stale time of 30 s.
    const fs::path lock = data(home("a")) / "zorva.lock";
    struct utimbuf old = {};
    old.actime = old.modtime = ::time(nullptr) - 120;
    ASSERT_EQ(::utime(lock.c_str(), &old), 0);

    Program refused(home("a"), log("refused.txt"));
    EXPECT_TRUE(waitFor(refused, [&] {
        return readAll(log("refused.txt")).find("is in use by process " + std::to_string(holder)) !=
               std::string::npos;
    })) << readAll(log("refused.txt"));
    ::kill(refused.pid(), SIGTERM);
    EXPECT_TRUE(waitFor(refused, [&] { return refused.exited().has_value(); }));
    EXPECT_EQ(refused.exited(), std::optional(1));
    EXPECT_EQ(::kill(holder, 0), 0) << "the holder keeps running";
    killHolder(holder);
}

} // namespace
