#include "ZorvaUI/Shared/Runner.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace zorva::ui {
namespace {
namespace runnerTests {

// A gate jobs wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;
    int waiting = 0;
    int mostAtOnce = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        mostAtOnce = std::max(mostAtOnce, waiting);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
    }
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting == count; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// The runner never runs more jobs at once than its threads; the rest wait their turn.
TEST(Runner, RunsAtMostItsThreadCountAtOnce) {
    Runner runner(2);
    EXPECT_EQ(runner.threadCount(), 3u); // two for jobs and the serial lane
    Gate gate;
    std::atomic<int> ended = 0;
    for (int job = 0; job < 6; ++job) {
        runner.start([&] {
            gate.pass();
            ++ended;
        });
    }
    gate.waitForWaiting(2);
    gate.release();
    while (ended.load() < 6) {
        std::this_thread::yield();
    }
    EXPECT_EQ(gate.mostAtOnce, 2);
}

// Streams run at once on threads lent to them while every fixed thread is busy, and the
// runner's going stops and joins them.
TEST(Runner, StreamsRunBesideBusyThreads) {
    Gate pool;
    Gate streams;
    std::atomic<int> stopped = 0;
    {
        Runner runner(1);
        runner.start([&] { pool.pass(); });
        pool.waitForWaiting(1);
        for (int job = 0; job < 3; ++job) {
            runner.startStream([&] { streams.pass(); });
        }
        streams.waitForWaiting(3);
        EXPECT_EQ(runner.threadCount(), 2u);
        EXPECT_EQ(runner.streamThreadCount(), 3u);
        streams.release();
        pool.release();
        QObject owner;
        RunnerScope scope(owner, runner);
        scope.launchStream([&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
            ++stopped;
        });
    }
    EXPECT_EQ(stopped.load(), 1);
}

// The serial lane keeps the order of its jobs across scopes, while the pool is busy.
TEST(RunnerScope, WritesOfEveryScopeStayInOrder) {
    QObject first;
    QObject second;
    Runner runner(1);
    Gate gate;
    std::vector<int> order;
    {
        RunnerScope a(first, runner);
        RunnerScope b(second, runner);
        a.run<bool>(
            [&](std::stop_token) {
                gate.pass();
                return true;
            },
            [](JobResult<bool> &) {});
        gate.waitForWaiting(1);
        for (int i = 0; i < 10; ++i) {
            (i % 2 == 0 ? a : b).write([&order, i] { order.push_back(i); });
        }
        gate.release();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A result whose receiver has gone is dropped, and the job's stop token is requested when its
// scope goes, so a job waiting for it ends then.
TEST(RunnerScope, GoingStopsItsJobsAndDropsTheirResults) {
    Runner runner(2);
    bool applied = false;
    std::atomic<bool> stopSeen = false;
    Gate started;
    {
        auto owner = std::make_unique<QObject>();
        RunnerScope tasks(*owner, runner);
        tasks.run<bool>(
            [&](std::stop_token stop) {
                started.release();
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, stop, [] { return false; });
                stopSeen = stop.stop_requested();
                return true;
            },
            [&](JobResult<bool> &) { applied = true; });
        std::unique_lock lock(started.mutex);
        started.changed.wait(lock, [&] { return started.open; });
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(stopSeen.load());
    EXPECT_FALSE(applied);
}

// Two jobs of one scope run at once on the runner's threads: the first job here finishes only
// once the second has run.
TEST(RunnerScope, JobsOfOneScopeRunAtOnce) {
    QObject owner;
    Runner runner;
    RunnerScope tasks(owner, runner);
    std::mutex mutex;
    std::condition_variable_any changed;
    bool secondRan = false;
    int applied = 0;
    for (int round = 0; round < 3; ++round) {
        secondRan = false;
        tasks.run<bool>(
            [&](std::stop_token stop) {
                std::unique_lock lock(mutex);
                return changed.wait_for(lock, stop, std::chrono::seconds(20),
                                        [&] { return secondRan; });
            },
            [&](JobResult<bool> &result) { applied += result.get() ? 1 : 0; });
        tasks.run<bool>(
            [&](std::stop_token) {
                {
                    const std::lock_guard lock(mutex);
                    secondRan = true;
                }
                changed.notify_all();
                return true;
            },
            [&](JobResult<bool> &result) { applied += result.get() ? 1 : 0; });
        const int expected = 2 * (round + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return applied == expected; }, 20000));
    }
}

// A job started just before the tasks go still runs (a stopped answer is still saved so).
TEST(RunnerScope, DestructionRunsEveryStartedJob) {
    QObject owner;
    Runner runner;
    std::atomic<int> ran = 0;
    for (int round = 0; round < 20; ++round) {
        RunnerScope tasks(owner, runner);
        for (int job = 0; job < 3; ++job) {
            tasks.run<int>([&](std::stop_token) { return ++ran; }, [](JobResult<int> &) {});
        }
    }
    EXPECT_EQ(ran.load(), 60);
}

} // namespace runnerTests
} // namespace
} // namespace zorva::ui
