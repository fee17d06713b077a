// Runs inside a virtual X server with a keyring of its own (scripts/with-keyring, then
// scripts/with-xvfb): the real program on one data folder. The first start makes the database
// and shows its window; a second start exits at once with a message; a start after the first
// was killed takes its lock over.
#include "WindowProbe.hpp"

#include <fcntl.h>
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
#include <optional>
#include <string>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// One run of the program, its standard error in a file.
class Program {
public:
    explicit Program(const fs::path &errors) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char *path = ZORVA_APP_PATH;
        char *const argv[] = {const_cast<char *>(path), nullptr};
        if (::posix_spawn(&m_pid, path, &actions, nullptr, argv, environ) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { stop(SIGKILL); }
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
    // Ended by the signal and reaped.
    void stop(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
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

TEST(AppInstance, OneProgramPerDataFolder) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    std::string root = "/tmp/zorva-instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    const fs::path data = fs::path(root) / "data home";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path database = data / "TEVK Zorva" / "Data" / "zorva.sqlite";

    {
        Program first(fs::path(root) / "first.txt");
        ASSERT_GT(first.pid(), 0);
        EXPECT_TRUE(waitFor(first, [&] {
            return zorva::apptests::zorvaWindowShown() && fs::exists(database);
        })) << readAll(fs::path(root) / "first.txt");

        Program second(fs::path(root) / "second.txt");
        ASSERT_GT(second.pid(), 0);
        EXPECT_TRUE(waitFor(second, [&] { return second.exited().has_value(); }));
        const auto status = second.exited();
        ASSERT_TRUE(status);
        EXPECT_NE(*status, 0);
        const std::string message = readAll(fs::path(root) / "second.txt");
        EXPECT_NE(message.find("is in use by process " + std::to_string(first.pid())),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find((data / "TEVK Zorva" / "Data").string()), std::string::npos)
            << message;
        EXPECT_FALSE(first.exited()) << "the first instance must keep running";

        // Killed: no chance to give the lock back.
        first.stop(SIGKILL);
    }
    EXPECT_TRUE(fs::exists(data / "TEVK Zorva" / "Data" / "zorva.lock"));

    Program third(fs::path(root) / "third.txt");
    ASSERT_GT(third.pid(), 0);
    EXPECT_TRUE(waitFor(third, [] { return zorva::apptests::zorvaWindowShown(); }))
        << readAll(fs::path(root) / "third.txt");
    EXPECT_FALSE(third.exited());
    third.stop(SIGTERM);

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
