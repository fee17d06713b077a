// Cold start to a usable window under a virtual X server (run under scripts/with-keyring
// scripts/with-xvfb): from spawning the process to the first painted frame of the main view,
// with the launch view's first frame beside it. Each start is this program again as a child that
// runs the program's start function and notes paints with an event filter.
#include "ConversationCorpus.hpp"
#include "Start/ZorvaStart.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MacSidebar.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

// POSIX leaves this declaration to the program. Through it the child inherits the environment,
// including the data folder set just before the spawn.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace zorva;

// The monotonic clock is shared by all processes on the machine, so the parent can subtract its
// spawn time from the child's paint times.
std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// ---- The child ----

// Notes the first paint inside the launch view and inside the main view, then ends the run.
class FirstPaints final : public QObject {
public:
    // Installed on the application, it sees each widget's paint event before the widget does, so
    // the time noted is when painting begins. It returns false throughout so that the painting
    // goes on.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        // Paint events often go to a widget deep inside a view, so the parents are searched as
        // well.
        for (QObject *at = watched; at != nullptr; at = at->parent()) {
            if (!launch && qobject_cast<ui::LaunchView *>(at) != nullptr) {
                launch = monotonicNanoseconds();
            } else if (!main && qobject_cast<ui::MainView *>(at) != nullptr) {
                main = monotonicNanoseconds();
                // After this frame: the run is over.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        return false;
    }
    std::optional<std::int64_t> launch;
    std::optional<std::int64_t> main;
};

int runChild(int argc, char **argv) {
    QApplication application(argc, argv);
    FirstPaints paints;
    // In place before the start function opens anything, so the first paint cannot be missed.
    application.installEventFilter(&paints);
    app::ZorvaStart start(application);
    // A value here means that the start cannot go on; the parent takes the exit status 1 as a
    // failed start.
    if (start.claimDataFolder()) {
        return 1;
    }
    start.open();
    const int status = start.exec();
    // One line with two numbers, such as "5000 9000", which startOnce() splits at the space.
    std::fputs(fmt::format("{} {}\n", paints.launch.value_or(0), paints.main.value_or(0)).c_str(),
               stdout);
    // Without a paint of the main view the run counts as failed, even if the event loop ended
    // normally.
    return paints.main ? status : 1;
}

// ---- The parent ----

struct Start {
    std::int64_t spawned = 0;
    std::int64_t launch = 0;
    std::int64_t main = 0;
};

// Runs one child to its end and gives its times, or nothing if the pipe, the spawn or the child
// fails.
std::optional<Start> startOnce(const fs::path &dataHome) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's writing end, and it closes the reading end it
    // does not need.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // The link gives the running program's full path, whatever the working directory or the name
    // it was called by.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--child";
    char *const argv[] = {self.data(), flag.data(), nullptr};
    Start start;
    pid_t pid = 0;
    // Taken just before the spawn, so that creating and loading the process counts too.
    start.spawned = monotonicNanoseconds();
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    // The read ends once no writing end is open: the parent's is closed above and the child's
    // closes when it exits. After a failed spawn it ends at once.
    for (ssize_t got = 0; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, std::size_t(got));
    }
    ::close(fds[0]);
    // Checked only now so that both pipe ends are closed on this path too. There is no child to
    // wait for.
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto space = out.find(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos) {
        return std::nullopt;
    }
    // Each number is read up to the first character that is not a digit, so the line's end does no
    // harm.
    std::from_chars(out.data(), out.data() + space, start.launch);
    std::from_chars(out.data() + space + 1, out.data() + out.size(), start.main);
    return start;
}

// Manual time: spawn to the main view's first frame; the launch view's first frame beside it.
void report(benchmark::State &state, const std::function<std::optional<Start>()> &startOne) {
    double launchTotal = 0;
    for (auto _ : state) {
        const auto start = startOne();
        if (!start) {
            state.SkipWithError("the child did not paint its main view");
            return;
        }
        // Nanoseconds to the seconds that manual time expects; the launch figure below is in
        // milliseconds.
        state.SetIterationTime(double(start->main - start->spawned) / 1e9);
        launchTotal += double(start->launch - start->spawned) / 1e6;
    }
    state.counters["launch_first_frame_ms"] =
        benchmark::Counter(launchTotal, benchmark::Counter::kAvgIterations);
}

void freshFolder(benchmark::State &state) {
    report(state, [] {
        // A new folder for each start, so each is a first run. It outlives the child, since
        // startOnce() waits for the exit.
        const persistence::testing::TemporaryDirectory home;
        return startOnce(home.path());
    });
}
BENCHMARK(freshFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 1,000 conversations of 100 messages of 60 words each, onboarding done.
void thousandConversations(benchmark::State &state) {
    // One folder serves all the starts, so later ones also find what earlier ones left in it.
    const persistence::testing::TemporaryDirectory home;
    const fs::path data = home.path() / "TEVK Zorva" / "Data";
    fs::create_directories(data);
    {
        // The inner block closes the store before the first child opens the same file.
        const persistence::ZorvaStore store(data / "zorva.sqlite", std::nullopt,
                                            persistence::ZorvaStore::Options(26'214'400, 500));
        std::mt19937_64 random(25);
        // All 100,000 messages go in through one write. Times rise through the whole store:
        // message 5 of conversation 3 gets 305.
        store.write([&](persistence::Database &db) {
            for (int c = 0; c < 1000; ++c) {
                const std::string id = bench::newConversationRow(db, c, c);
                for (int m = 0; m < 100; ++m) {
                    bench::insertMessageRow(db, id, fmt::format("M{}-{}", c, m), std::nullopt,
                                            c * 100 + m, bench::words(random, 60));
                }
            }
        });
        persistence::setSetting(store, "onboarding.done", true);
    }
    report(state, [&] { return startOnce(home.path()); });
}
BENCHMARK(thousandConversations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    // Decided before the benchmark library sees the arguments: a child that ran the benchmarks
    // would spawn children of its own. The flag must match the one startOnce() passes.
    if (argc == 2 && std::string_view(argv[1]) == "--child") {
        return runChild(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
