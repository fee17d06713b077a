#include "ZorvaAgents/AgentRunner/RunControl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zorva::agents {
namespace {
namespace runControlTests {

// Blocks until the run's stop is requested.
void awaitStop(const std::stop_source &run) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, run.get_token(), [] { return false; });
}

TEST(RunControl, WallClockWatchdogWithNoTimeLeftStopsTheRunAtOnce) {
    RunControl control;
    std::stop_source run;
    control.startWallClockWatchdog(0, run);
    awaitStop(run);
    EXPECT_TRUE(control.deadlineReached());
    EXPECT_FALSE(control.stalled());
}

TEST(RunControl, FinishingStopsEveryWatchdogAlsoOneAddedLater) {
    std::stop_source run;
    {
        RunControl control;
        control.startWallClockWatchdog(1e12, run);
        control.startStallWatchdog(3600, run);
        control.finish();
        EXPECT_TRUE(control.isFinished());
        control.startWallClockWatchdog(0, run);
        // Leaving the scope joins them; none of them waits for its time.
    }
    EXPECT_FALSE(run.stop_requested());
}

TEST(RunControl, StallWatchdogJudgesOnlyWhileATurnIsOpen) {
    RunControl control;
    std::stop_source run;
    control.beginTurn();
    control.startStallWatchdog(0.01, run);
    awaitStop(run);
    EXPECT_TRUE(control.stalled());
    EXPECT_FALSE(control.deadlineReached());
    control.endTurn();
    control.endTurn(); // never below zero
}

TEST(RunControl, ApprovalSlotGoesToWaitersInTheOrderOfAsking) {
    RunControl control;
    const std::stop_token never;
    ASSERT_TRUE(control.acquireApproval(never));

    std::mutex mutex;
    std::condition_variable queued;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    int started = 0;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            {
                std::lock_guard lock(mutex);
                ++started;
            }
            queued.notify_all();
            ASSERT_TRUE(control.acquireApproval(never));
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            control.releaseApproval();
        });
        // Each waiter is queued before the next one asks.
        std::unique_lock lock(mutex);
        queued.wait(lock, [&] { return started == i + 1; });
        lock.unlock();
        while (control.queuedApprovals() < static_cast<std::size_t>(i + 1)) {
            std::this_thread::yield();
        }
    }
    control.releaseApproval();
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(control.acquireApproval(never));
}

TEST(RunControl, AnAbandonedWaiterLeavesTheQueue) {
    RunControl control;
    const std::stop_token never;
    ASSERT_TRUE(control.acquireApproval(never));
    std::stop_source gone;
    std::atomic<bool> acquired{true};
    std::jthread waiter([&] { acquired = control.acquireApproval(gone.get_token()); });
    while (control.queuedApprovals() < 1) {
        std::this_thread::yield();
    }
    gone.request_stop();
    waiter.join();
    EXPECT_FALSE(acquired);
    EXPECT_EQ(control.queuedApprovals(), 0u);
    // The slot is free again once its holder lets go: nobody is left to hand it to.
    control.releaseApproval();
    EXPECT_TRUE(control.acquireApproval(gone.get_token()));
}

} // namespace runControlTests
} // namespace
} // namespace zorva::agents
