/*
 * Keeps the state that the threads of a run share, read and written under m_mutex. Each watchdog
 * sleeps on its own thread and, when its limit is passed, goes through stopRun, which records the
 * reason and then requests the stop; after finish() it does neither. The approval slot passes from
 * holder to holder through a queue of waiters, without becoming free in between.
 */
#include "ZorvaAgents/AgentRunner/RunControl.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>

namespace zorva::agents {

namespace {

constexpr double longestWallClockWait = 31'536'000; // a year

} // namespace

RunControl::RunControl()
    : m_lastActivity(Clock::now()) {}

RunControl::~RunControl() {
    finish();
    // The watchdogs take the lock, so they are joined outside it.
    std::vector<std::jthread> watchdogs;
    {
        std::lock_guard lock(m_mutex);
        watchdogs.swap(m_watchdogs);
    }
    watchdogs.clear();
}

void RunControl::finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    for (auto &watchdog : m_watchdogs) {
        watchdog.request_stop();
    }
}

bool RunControl::isFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool RunControl::deadlineReached() const {
    std::lock_guard lock(m_mutex);
    return m_deadline;
}

bool RunControl::stalled() const {
    std::lock_guard lock(m_mutex);
    return m_stalled;
}

void RunControl::noteActivity() {
    std::lock_guard lock(m_mutex);
    m_lastActivity = Clock::now();
}

void RunControl::beginTurn() {
    std::lock_guard lock(m_mutex);
    ++m_activeTurns;
    m_lastActivity = Clock::now();
}

void RunControl::endTurn() {
    std::lock_guard lock(m_mutex);
    // An endTurn without its beginTurn leaves the count at 0, so the next turn still counts as
    // open.
    m_activeTurns = std::max<std::int64_t>(m_activeTurns - 1, 0);
    m_lastActivity = Clock::now();
}

void RunControl::addWatchdog(std::jthread watchdog) {
    std::lock_guard lock(m_mutex);
    if (m_finished) {
        watchdog.request_stop();
    }
    // Kept even when already told to stop, so that the destructor joins it and not the caller.
    m_watchdogs.push_back(std::move(watchdog));
}

void RunControl::stopRun(bool RunControl::*flag, std::stop_source &run) {
    {
        std::lock_guard lock(m_mutex);
        // A watchdog that started after the end, or fired with it, leaves the run alone.
        if (m_finished) {
            return;
        }
        this->*flag = true;
    }
    // The flag is set by now, so whoever sees the stop can read its reason. Stop callbacks run
    // inside request_stop on this thread, hence the released lock.
    run.request_stop();
}

void RunControl::startWallClockWatchdog(double remaining, std::stop_source run) {
    // Written as a negation so that NaN also counts as used up.
    if (!(remaining > 0)) {
        stopRun(&RunControl::m_deadline, run);
        return;
    }
    addWatchdog(std::jthread([this, remaining, run](std::stop_token stop) mutable {
        try {
            core::sleepFor(std::min(remaining, longestWallClockWait), stop);
        } catch (const core::CancellationError &) {
            return;
        }
        if (!stop.stop_requested()) {
            stopRun(&RunControl::m_deadline, run);
        }
    }));
}

void RunControl::startStallWatchdog(double timeout, std::stop_source run) {
    // Looks four times per timeout, but no faster than every 10 ms and no slower than every
    // second: a timeout of 2 gives 0.5 s, one of 60 gives 1 s. A stall is thus noticed up to about
    // one interval late.
    const double interval = std::clamp(timeout / 4, 0.01, 1.0);
    addWatchdog(std::jthread([this, timeout, interval, run](std::stop_token stop) mutable {
        while (!stop.stop_requested()) {
            try {
                core::sleepFor(interval, stop);
            } catch (const core::CancellationError &) {
                return;
            }
            std::optional<double> idle;
            {
                std::lock_guard lock(m_mutex);
                if (m_activeTurns >= 1) {
                    idle = std::chrono::duration<double>(Clock::now() - m_lastActivity).count();
                }
            }
            if (idle && *idle > timeout) {
                stopRun(&RunControl::m_stalled, run);
                return;
            }
        }
    }));
}

bool RunControl::acquireApproval(const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    if (!m_approvalBusy) {
        m_approvalBusy = true;
        return true;
    }
    // Shared, because releaseLocked takes the waiter off the list while this thread still reads
    // its flag.
    const auto waiter = m_approvalWaiters.emplace_back(std::make_shared<Waiter>());
    m_slotChanged.wait(lock, stop, [&] { return waiter->granted; });
    if (waiter->granted && !stop.stop_requested()) {
        return true;
    }
    if (waiter->granted) {
        // Handed over as the caller gave up: the next in line gets it.
        releaseLocked();
    } else {
        m_approvalWaiters.remove(waiter);
    }
    lock.unlock();
    // Waiters share one condition variable and each checks its own flag, so all are woken for the
    // granted one to notice.
    m_slotChanged.notify_all();
    return false;
}

void RunControl::releaseApproval() {
    {
        std::lock_guard lock(m_mutex);
        releaseLocked();
    }
    m_slotChanged.notify_all();
}

std::size_t RunControl::queuedApprovals() const {
    std::lock_guard lock(m_mutex);
    return m_approvalWaiters.size();
}

void RunControl::releaseLocked() {
    if (m_approvalWaiters.empty()) {
        m_approvalBusy = false;
        return;
    }
    // m_approvalBusy stays true here, so a caller arriving before the waiter wakes queues up and
    // cannot overtake it.
    m_approvalWaiters.front()->granted = true;
    m_approvalWaiters.pop_front();
}

} // namespace zorva::agents
