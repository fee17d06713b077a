#include "ZorvaCore/Support/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace zorva::core {
namespace {
namespace asyncStreamTimedTests {

using namespace std::chrono_literals;

// A stop ends a timed wait at once, long before its limit.
TEST(AsyncStream, AConsumerStopTokenEndsATimedWait) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_THROW((void)stream.next(source.get_token(), 1h), CancellationError);
}

// A wait with a time limit tells a silent stream from one that ended or failed, and gives way
// to a stop.
TEST(AsyncStream, ATimedWaitTellsSilenceFromTheEndAndStops) {
    auto [stream, continuation] = AsyncStream<std::string>::makeStream();
    std::stop_source running;
    EXPECT_TRUE(stream.next(running.get_token(), 1ms).timedOut);
    EXPECT_TRUE(continuation.yield("a"));
    auto next = stream.next(running.get_token(), 1h);
    EXPECT_FALSE(next.timedOut);
    EXPECT_EQ(next.element, "a");
    // Elements that were already taken in one batch come before a later silence.
    EXPECT_TRUE(continuation.yield("b"));
    EXPECT_TRUE(continuation.yield("c"));
    EXPECT_EQ(stream.next(running.get_token(), 0ns).element, "b");
    EXPECT_EQ(stream.next(running.get_token(), 0ns).element, "c");
    EXPECT_TRUE(stream.next(running.get_token(), 0ns).timedOut);
    // No limit is too long.
    EXPECT_TRUE(continuation.yield("d"));
    EXPECT_EQ(stream.next(running.get_token(), std::chrono::nanoseconds::max()).element, "d");
    continuation.finish();
    next = stream.next(running.get_token(), 1h);
    EXPECT_FALSE(next.timedOut);
    EXPECT_FALSE(next.element);

    auto failing = AsyncStream<std::string>::makeStream();
    failing.continuation.fail(std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_THROW((void)failing.stream.next(running.get_token(), 1h), std::runtime_error);

    auto silent = AsyncStream<std::string>::makeStream();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW((void)silent.stream.next(stopped.get_token()), CancellationError);
    EXPECT_THROW((void)silent.stream.next(stopped.get_token(), 1h), CancellationError);
}

} // namespace asyncStreamTimedTests
} // namespace
} // namespace zorva::core
