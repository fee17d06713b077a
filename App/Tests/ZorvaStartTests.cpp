// The program's end with steps still queued. Each case runs in a child process, so that a hang
// fails the case instead of stopping the run.
#include "Start/ZorvaStart.hpp"
#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Kept alive only by a step queued for itself, as a boot cut short by a quit keeps its model.
class SelfHeld final : public QObject {
public:
    SelfHeld()
        : tasks(*this, runner) {}
    zorva::ui::Runner runner;
    zorva::ui::RunnerScope tasks;
};

int quitWithAStepQueued() {
    int argc = 1;
    char name[] = "zorva";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    zorva::app::ZorvaStart start(application);
    auto held = std::make_shared<SelfHeld>();
    QTimer::singleShot(0, &application, [&held] {
        QCoreApplication::quit();
        // Queued after the quit, so never run.
        held->tasks.post([kept = held] { (void)kept; });
        held.reset();
    });
    return start.exec();
}

// The child's exit status, or absent when it had to be killed after `limit`.
template <class F>
std::optional<int> inChild(F body, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::optional(-1);
}

TEST(ZorvaStart, AQuitWithAStepStillQueuedEnds) {
    EXPECT_EQ(inChild(quitWithAStepQueued, std::chrono::seconds(30)), std::optional(0));
}

// The mode bits of an entry for group and others.
int openToOthers(const std::filesystem::path &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0077) : -1;
}

// Claiming the data folder makes it the user's alone, also one an earlier run left open; the
// exit status says which check failed.
int claimTheDataFolder(const std::filesystem::path &home, bool leftOpen) {
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const auto data = home / "TEVK Zorva" / "Data";
    if (leftOpen) {
        std::filesystem::create_directories(data);
        ::chmod(data.c_str(), 0755);
        if (openToOthers(data) != 0055) {
            return 3;
        }
    }
    int argc = 1;
    char name[] = "zorva";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    zorva::app::ZorvaStart start(application);
    if (start.claimDataFolder().has_value()) {
        return 2;
    }
    return openToOthers(data) == 0 ? 0 : 1;
}

TEST(ZorvaStart, ClaimingTheDataFolderMakesItTheUsersAlone) {
    for (const bool leftOpen : {false, true}) {
        const QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::filesystem::path home(folder.path().toStdString());
        EXPECT_EQ(
            inChild([&] { return claimTheDataFolder(home, leftOpen); }, std::chrono::seconds(30)),
            std::optional(0))
            << (leftOpen ? "left open" : "fresh");
    }
}

} // namespace
