/*
 * Exercises running an operation that its caller may stop waiting for, through a time limit or a
 * stop request, while an OperationKeeper holds whatever still runs. Release is the shared switch:
 * operations block on it, and the test decides when they may end. Operations capture locals by
 * reference, so tests that leave some behind poll the keeper until none runs before those locals
 * go away. The gate tests pin down which outcome wins when several compete.
 */
#include "ZorvaAgents/AgentRunner/Abandonable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace zorva::agents {
namespace {
namespace abandonableTests {

// A switch the test flips; operations wait on it, ignoring or honouring their stop token.
class Release {
public:
    void open() {
        {
            // Setting the flag under the mutex keeps a waiter from missing it between testing
            // m_open and going to sleep. The inner block ends the lock before the notify, so woken
            // threads need not wait for it.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Blocks until opened, whatever the stop token says.
    void waitIgnoringStop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Blocks until opened or stopped; true when stopped.
    bool waitUntilStopped(const std::stop_token &stop) {
        std::unique_lock lock(m_mutex);
        // This wait returns the predicate's final value, so false means it ended by a stop while
        // still closed. If the switch is open as well, the result is "not stopped".
        return !m_changed.wait(lock, stop, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    // The wait that takes a stop token exists only on condition_variable_any, not on the plain
    // condition_variable.
    std::condition_variable_any m_changed;
    bool m_open = false;
};

TEST(Abandonable, GivesTheResultOfAnOperationThatFinishes) {
    OperationKeeper keeper;
    std::stop_source caller;
    const auto result = Abandonable::run<std::string>(
        [](std::stop_token) { return std::string("done"); }, caller.get_token(), keeper);
    EXPECT_EQ(result, "done");
    // An overload with a time limit returns an outcome object instead of an optional; nullopt
    // there means no limit.
    const auto timed = Abandonable::run<int>(
        std::nullopt, [](std::stop_token) { return 7; }, caller.get_token(), keeper);
    ASSERT_NE(timed.result(), nullptr);
    EXPECT_EQ(*timed.result(), 7);
}

TEST(Abandonable, AStoppedCallerStillStartsTheOperationAndStopsIt) {
    OperationKeeper keeper;
    std::stop_source caller;
    caller.request_stop();
    Release release;
    std::atomic<bool> sawStop{false};
    const auto result = Abandonable::run<int>(
        [&](std::stop_token stop) {
            sawStop = release.waitUntilStopped(stop);
            return 1;
        },
        caller.get_token(), keeper);
    // The operation returns 1 in the end, but the caller had already stopped, so it gets nothing.
    EXPECT_EQ(result, std::nullopt);
    // The keeper joins the operation once it has noticed its stop.
    while (keeper.running() > 0) {
        std::this_thread::yield();
    }
    // Reading this before the loop above has drained the keeper could see the value from before
    // the operation ran.
    EXPECT_TRUE(sawStop);
}

TEST(Abandonable, AnOperationIgnoringItsStopIsLeftBehind) {
    OperationKeeper keeper;
    Release release;
    std::stop_source caller;
    const auto hang = [&](std::stop_token) {
        release.waitIgnoringStop();
        return 1;
    };
    // Timed out at once, then abandoned when the caller stops; neither waits for the operation.
    EXPECT_TRUE(Abandonable::run<int>(0.0, hang, caller.get_token(), keeper).isTimedOut());
    // A negative limit acts like zero: the wait ends at once.
    EXPECT_TRUE(Abandonable::run<int>(-3.0, hang, caller.get_token(), keeper).isTimedOut());
    std::jthread stopper([&] { caller.request_stop(); });
    // The limit is so long that only the stop from the other thread can end this wait.
    EXPECT_TRUE(Abandonable::run<int>(100'000.0, hang, caller.get_token(), keeper).isAbandoned());
    // The caller's token is already stopped by now, so this wait ends without a result too.
    EXPECT_EQ(Abandonable::run<int>(hang, caller.get_token(), keeper), std::nullopt);
    // Two timed-out, one abandoned and one stopped run are all still blocked on the switch.
    EXPECT_EQ(keeper.running(), 4u);
    // The keeper was declared before the switch and is destroyed after it, so the operations must
    // finish using the switch before this scope ends.
    release.open();
    while (keeper.running() > 0) {
        std::this_thread::yield();
    }
}

TEST(Abandonable, NoTimeOutNeverTimesOut) {
    OperationKeeper keeper;
    Release release;
    std::stop_source caller;
    // It does not matter whether this runs before or after the operation starts waiting, since the
    // switch stays open once opened.
    std::jthread opener([&] { release.open(); });
    const auto timed = Abandonable::run<int>(
        std::nullopt,
        [&](std::stop_token) {
            release.waitIgnoringStop();
            return 2;
        },
        caller.get_token(), keeper);
    ASSERT_NE(timed.result(), nullptr);
    EXPECT_EQ(*timed.result(), 2);
}

TEST(AbandonableGate, TheFirstOutcomeWinsInEitherOrder) {
    // A default stop token has no source and can never be stopped.
    const std::stop_token running;
    Abandonable::Gate<int> early;
    early.resume(5);
    early.resume(std::nullopt);
    // The outer optional tells whether there was an outcome, the inner one whether it carries a
    // value.
    EXPECT_EQ(early.wait(running, std::nullopt), std::optional<std::optional<int>>(5));

    Abandonable::Gate<int> stopped;
    stopped.resume(std::nullopt);
    stopped.resume(6);
    // The limit of zero does not beat an outcome already there. The inner optional is spelled out
    // because a bare nullopt would mean "no outcome".
    EXPECT_EQ(stopped.wait(running, 0.0), std::optional<std::optional<int>>(std::optional<int>()));
}

TEST(AbandonableGate, AStoppedCallerStillGetsAnOutcomeAlreadyThere) {
    const std::stop_source caller = [] {
        std::stop_source source;
        source.request_stop();
        return source;
    }();
    Abandonable::Gate<int> early;
    early.resume(5);
    EXPECT_EQ(early.wait(caller.get_token(), std::nullopt), std::optional<std::optional<int>>(5));
    Abandonable::Gate<int> empty;
    EXPECT_EQ(empty.wait(caller.get_token(), std::nullopt), std::nullopt);
}

TEST(OperationKeeper, DestroyingItStopsAndJoinsWhatStillRuns) {
    std::atomic<int> stopped{0};
    // Declared outside the block so that it outlives the keeper, whose operations wait on it.
    Release never;
    {
        OperationKeeper keeper;
        for (int i = 0; i < 3; ++i) {
            keeper.start({}, [&](std::stop_token stop) {
                if (never.waitUntilStopped(stop)) {
                    ++stopped;
                }
            });
        }
    }
    // The switch is never opened, so each count comes from a stop. The keeper's destructor has
    // joined all three, so the number is final.
    EXPECT_EQ(stopped, 3);
}

} // namespace abandonableTests
} // namespace
} // namespace zorva::agents
