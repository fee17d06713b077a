// The lock screen's check of the login password, offscreen, in the main view of a window on the
// application model booted over a fresh data folder: the longest the GUI thread was busy with
// one event while a check ran and the main view followed it, for a refusal PAM holds back for
// 2 s (pam_faildelay) and for a success, which replaces the lock screen with the working
// layout (the chat tab) and paints it. The check runs in the login check program that the lock
// view's worker starts, so the figures are the GUI thread's own work around it; its CPU time
// beside them. Every figure carries the
// machine's load average: other builds share it.
#include "GuiWaits.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "OfflineBoot.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Shell/LockView.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QLineEdit>
#include <QMainWindow>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorva;
using bench::TimedApplication;

const std::string rightPassword = "right horse battery";

// A PAM service folder: the checker pam_exec runs, and one rule set; checked by the login check
// program the build makes.
ui::PamService writeService(const std::filesystem::path &folder, const std::string &first) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path checker = folder / "check-password";
    std::ofstream(checker) << "#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = '" << rightPassword
                           << "' ]\n";
    std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
    std::ofstream(folder / "zorva")
        << first << "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok "
        << checker.string()
        << "\nauth requisite pam_deny.so\nauth required pam_permit.so\n"
           "account required pam_permit.so\n";
    return {"zorva", folder, std::filesystem::path(ZORVA_LOGIN_CHECK)};
}

struct UnlockSetup {
    bench::ScratchFolder scratch{"zorva-bench-unlock", bench::scratchBase()};
    std::shared_ptr<ui::AppModel> model;

    UnlockSetup() {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        model = bench::bootedOffline();
        model->setAppLockEnabled(true);
        // The boot's follow-up work (installed models, catalogue) ends before anything is timed.
        bench::runUntil([] { return false; }, std::chrono::seconds(3));
    }
};

std::unique_ptr<UnlockSetup> made;

UnlockSetup &setup() {
    if (!made) {
        made = std::make_unique<UnlockSetup>();
    }
    return *made;
}

void runChecks(benchmark::State &state, const ui::PamService &service, const std::string &typed,
               bool unlocks) {
    UnlockSetup &s = setup();
    const double loadBefore = bench::loadAverage();
    s.model->setOnboardingDone(true);
    s.model->setIsLocked(true);
    QMainWindow window;
    auto *toolbar = new QToolBar(&window);
    window.addToolBar(toolbar);
    auto *main = new ui::MainView(*s.model, *toolbar, service, &window);
    window.setCentralWidget(main);
    window.resize(1180, 780);
    window.show();
    std::vector<double> longest;
    std::vector<double> cpu;
    // The receiver's class and the event's type of the longest event of all checks.
    double worst = -1;
    std::string worstEvent;
    for (auto _ : state) {
        s.model->setIsLocked(true);
        // Shown and painted before the check starts.
        bench::runUntil([] { return false; }, std::chrono::milliseconds(300));
        ui::LockView *lock = main->lockView();
        if (lock == nullptr) {
            state.SkipWithError("no lock screen");
            return;
        }
        bool finished = false;
        const QMetaObject::Connection watch =
            QObject::connect(lock, &ui::LockView::unlockFinished, [&finished] { finished = true; });
        lock->passwordField()->setText(QString::fromStdString(typed));
        TimedApplication::longestEventNs = 0;
        const double cpuBefore = bench::threadCPUMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        lock->unlock();
        if (!bench::runUntil([&] { return finished; }, std::chrono::seconds(30))) {
            state.SkipWithError("the check did not end");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        QObject::disconnect(watch);
        // The main view's follow-up: the working layout made and painted.
        if (unlocks &&
            !bench::runUntil([&] { return main->screen() != nullptr; }, std::chrono::seconds(10))) {
            state.SkipWithError("no working layout after the unlock");
            return;
        }
        bench::runUntil([] { return false; }, std::chrono::milliseconds(300));
        cpu.push_back(bench::threadCPUMilliseconds() - cpuBefore);
        longest.push_back(static_cast<double>(TimedApplication::longestEventNs) / 1e6);
        if (longest.back() > worst) {
            worst = longest.back();
            worstEvent = std::string(TimedApplication::longestEventClass) + "/" +
                         std::to_string(TimedApplication::longestEventType);
        }
    }
    // Per check, the longest event; the machine's other work preempts the thread at times, so
    // the median beside the worst.
    std::sort(longest.begin(), longest.end());
    state.counters["stallP50ms"] = longest[longest.size() / 2];
    state.counters["stallMaxMs"] = longest.back();
    // The GUI thread's CPU time from the check's start to 300 ms after its end (and the layout).
    std::sort(cpu.begin(), cpu.end());
    state.counters["guiCpuP50ms"] = cpu[cpu.size() / 2];
    state.counters["load"] = (loadBefore + bench::loadAverage()) / 2;
    state.SetLabel("longest: " + worstEvent);
}

void BM_RefusedBehindDelay(benchmark::State &state) {
    const ui::PamService service = writeService(setup().scratch.path() / "refused",
                                                "auth optional pam_faildelay.so delay=2000000\n");
    runChecks(state, service, "wrong", false);
}
BENCHMARK(BM_RefusedBehindDelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Successful(benchmark::State &state) {
    const ui::PamService service = writeService(setup().scratch.path() / "success", "");
    runChecks(state, service, rightPassword, true);
}
BENCHMARK(BM_Successful)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv, [] { made.reset(); });
}
