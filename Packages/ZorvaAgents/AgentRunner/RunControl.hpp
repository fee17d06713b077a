#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorva::agents {

// What every thread of one run shares: why a watchdog stopped the run, the activity clock the
// stall watchdog judges by, the run's watchdogs and its one-at-a-time approval slot. The lock is
// never held across a wait of anything but the slot itself, a sleep or a call out.
class RunControl {
public:
    using Clock = std::chrono::steady_clock;

    RunControl();
    // Stops the watchdogs and joins them.
    ~RunControl();
    RunControl(const RunControl &) = delete;
    RunControl &operator=(const RunControl &) = delete;

    // The run is over: every watchdog, also one added later, is stopped.
    void finish();
    [[nodiscard]] bool isFinished() const;
    // The wall-clock watchdog fired / the stall watchdog fired.
    [[nodiscard]] bool deadlineReached() const;
    [[nodiscard]] bool stalled() const;

    // Activity: any event emitted, a turn's start, each of its stream events and its end.
    void noteActivity();
    void beginTurn();
    void endTurn();

    // Stops `run` once `remaining` seconds have passed (at most a year), marking the deadline.
    // A time already used up marks the deadline and stops `run` before this returns, so a run
    // started after the call sees the deadline at its first check.
    void startWallClockWatchdog(double remaining, std::stop_source run);
    // Stops `run` when a model turn is open and nothing happened for more than `timeout`
    // seconds, marking the stall; between turns no idle time counts.
    void startStallWatchdog(double timeout, std::stop_source run);

    // Waits for the run's approval slot, first come first served. True when the caller holds
    // it; false when `stop` came first, the caller then having left the queue (a slot handed to
    // it meanwhile goes on to the next in line).
    [[nodiscard]] bool acquireApproval(const std::stop_token &stop);
    // Gives the slot back, straight to the oldest waiter when there is one.
    void releaseApproval();
    // Callers waiting for the slot.
    [[nodiscard]] std::size_t queuedApprovals() const;

private:
    struct Waiter {
        bool granted = false;
    };

    void addWatchdog(std::jthread watchdog);
    void releaseLocked();
    void stopRun(bool RunControl::*flag, std::stop_source &run);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_slotChanged;
    bool m_deadline = false;
    bool m_stalled = false;
    bool m_finished = false;
    std::vector<std::jthread> m_watchdogs;
    std::int64_t m_activeTurns = 0;
    Clock::time_point m_lastActivity;
    bool m_approvalBusy = false;
    std::list<std::shared_ptr<Waiter>> m_approvalWaiters;
};

} // namespace zorva::agents
