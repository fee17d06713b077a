#include "ZorvaCore/Support/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// cancel() from threads other than the consumer's. Kept apart from the other stream tests: in one
// translation unit GCC 12 warns (falsely) about std::stop_source there.

namespace zorva::core {
namespace {
namespace asyncStreamCancelTests {

// Stops its token after `limit` unless destroyed first, so that a broken stream fails the test
// instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(double limit)
        : m_thread([this, limit](std::stop_token own) {
            try {
                sleepFor(limit, own);
                m_fired->request_stop();
            } catch (const CancellationError &) {
            }
        }) {}
    [[nodiscard]] std::stop_token token() const { return m_fired->get_token(); }

private:
    std::unique_ptr<std::stop_source> m_fired = std::make_unique<std::stop_source>();
    std::jthread m_thread;
};

// One round of the test below: a stream whose consumer waits in next() while other threads
// cancel it. Odd rounds: two threads cancel at once. Even rounds: one thread cancels and the
// consumer drops the stream as soon as it sees the end, while that cancel may still be running.
void cancelWhileTheConsumerWaits(bool ownProducer, int round, const std::stop_token &watchdog) {
    std::atomic<int> terminations = 0;
    std::atomic<bool> producerStopped = !ownProducer;
    std::optional<AsyncStream<int>::Continuation> continuation;
    std::optional<AsyncStream<int>> stream;
    if (ownProducer) {
        stream.emplace([&](const auto &out, std::stop_token stop) {
            out.onTermination([&] { ++terminations; });
            out.yield(0);
            try {
                sleepFor(60.0, stop);
            } catch (const CancellationError &) {
                producerStopped = true;
                throw;
            }
        });
    } else {
        auto pair = AsyncStream<int>::makeStream();
        pair.continuation.onTermination([&] { ++terminations; });
        pair.continuation.yield(0);
        stream.emplace(std::move(pair.stream));
        continuation.emplace(pair.continuation);
    }
    ASSERT_EQ(stream->next(watchdog), 0);
    const int cancellerCount = round % 2 == 1 ? 2 : 1;
    {
        std::vector<std::jthread> cancellers;
        for (int c = 0; c < cancellerCount; ++c) {
            cancellers.emplace_back([&, c] {
                // Uneven starts, so the cancels land before and during the wait.
                for (int spin = 0; spin < (round % 7) * 50 * (c + 1); ++spin) {
                    detail::spinPause();
                }
                stream->cancel();
            });
        }
        EXPECT_EQ(stream->next(watchdog), std::nullopt);
        if (cancellerCount == 1) {
            stream.reset();
        }
    }
    stream.reset();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(producerStopped);
    if (continuation) {
        EXPECT_FALSE(continuation->yield(1));
    }
}

// cancel() may come from any thread, while the consumer waits in next() or just before: the
// consumer sees the end, the termination handler runs once and the producer is stopped.
TEST(AsyncStream, CancelFromOtherThreadsEndsAWaitingConsumer) {
    const Watchdog watchdog(60.0);
    for (const bool ownProducer : {true, false}) {
        SCOPED_TRACE(ownProducer ? "own producer" : "continuation");
        for (int round = 0; round < 200 && !HasFatalFailure(); ++round) {
            cancelWhileTheConsumerWaits(ownProducer, round, watchdog.token());
            ASSERT_FALSE(watchdog.token().stop_requested()) << "a consumer hung in round " << round;
        }
    }
}

} // namespace asyncStreamCancelTests
} // namespace
} // namespace zorva::core
