/*
 * Tests the stream that carries elements from producers to one consumer, and the interruptible
 * sleep that producers use. Streams come in two forms: one runs a producer function that gets a
 * stop token, the other is paired with a continuation that the test drives itself. The tests
 * follow elements, failures and cancellation through next(), including what happens after the end.
 * Several depend on thread timing and therefore repeat many rounds or bound the elapsed time.
 */
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zorva::core {
namespace {
namespace asyncStreamTests {

TEST(AsyncStream, DeliversInOrderThenEnds) {
    AsyncStream<int> stream([](const auto &out, std::stop_token) {
        for (int i = 0; i < 100; ++i) {
            out.yield(i);
        }
    });
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(stream.next(), i);
    }
    EXPECT_EQ(stream.next(), std::nullopt);
    // The end is lasting: asking again neither blocks nor throws.
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, RethrowsTheProducersFailureAfterItsElements) {
    AsyncStream<int> stream([](const auto &out, std::stop_token) {
        out.yield(1);
        throw std::runtime_error("boom");
    });
    // The failure may already be stored when the consumer first asks, yet the element yielded
    // before it has to come out first.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW((void)stream.next(), std::runtime_error);
}

// The consumer often reads the producer's failure and drops it before the producer's thread has
// left the catch that caught it; whichever thread destroys it must come after every read.
TEST(AsyncStream, AFailureOutlivesTheConsumersReadsOfIt) {
    struct Failure {
        std::string reason;
    };
    // A wrong order of destruction shows up in just some interleavings of the two threads, hence
    // the many rounds.
    for (int round = 0; round < 1000; ++round) {
        const std::string reason = "round " + std::to_string(round);
        AsyncStream<int> stream(
            [reason](const auto &, std::stop_token) { throw Failure{reason + " failed"}; });
        try {
            (void)stream.next();
            ADD_FAILURE() << "no failure";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.reason, reason + " failed");
        }
    }
}

// Dropping the stream mid-way stops a producer that waits between elements, at once.
TEST(AsyncStream, DroppingTheStreamStopsTheProducer) {
    // Declared outside the block so that these outlive the stream and its producer, which writes
    // to them while the stream is being dropped.
    std::atomic<int> produced = 0;
    std::atomic<bool> stopped = false;
    const auto started = std::chrono::steady_clock::now();
    {
        AsyncStream<int> stream([&](const auto &out, std::stop_token stop) {
            try {
                for (int i = 0;; ++i) {
                    if (!out.yield(i)) {
                        break;
                    }
                    ++produced;
                    // Twice the limit checked at the end, so the test passes in time just when the
                    // stop request cuts this wait short.
                    sleepFor(10.0, stop);
                }
            } catch (const CancellationError &) {
                stopped = true;
                throw;
            }
        });
        EXPECT_EQ(stream.next(), 0);
    }
    // Read right after the block, so dropping the stream must wait until the producer has
    // finished.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(produced, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(AsyncStream, CancelRunsTheTerminationHandlerOnce) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    int terminations = 0;
    continuation.onTermination([&] { ++terminations; });
    EXPECT_TRUE(continuation.yield(1));
    // One element is still undelivered, and the second cancel must not run the handler again.
    stream.cancel();
    stream.cancel();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(continuation.yield(2));
    EXPECT_TRUE(continuation.isTerminated());
}

TEST(AsyncStream, NewestOnlyKeepsTheLatestUndeliveredElement) {
    auto [stream, continuation] = AsyncStream<int>::makeStream(StreamBuffering::newestOnly);
    continuation.yield(1);
    continuation.yield(2);
    continuation.yield(3);
    // 1 and 2 were replaced before anyone asked for them.
    EXPECT_EQ(stream.next(), 3);
    continuation.yield(4);
    continuation.finish();
    // finish() ends the stream but does not discard the element still waiting.
    EXPECT_EQ(stream.next(), 4);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, AConsumerStopTokenEndsTheWait) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.request_stop();
    });
    // The stream stays open and empty, so the stop token is what has to end this wait.
    EXPECT_THROW((void)stream.next(source.get_token()), CancellationError);
}

// The consumer takes what is buffered in one go; what comes meanwhile follows in order.
TEST(AsyncStream, ElementsYieldedWhileABatchIsHandedOutFollowInOrder) {
    auto [stream, continuation] = AsyncStream<std::string>::makeStream();
    for (const char *element : {"a", "b", "c"}) {
        EXPECT_TRUE(continuation.yield(element));
    }
    EXPECT_EQ(stream.next(), "a");
    // "b" and "c" are still undelivered at this point, so "d" must queue behind them.
    EXPECT_TRUE(continuation.yield("d"));
    EXPECT_EQ(stream.next(), "b");
    // The failure closes the stream to new elements at once, but the consumer meets it after "c"
    // and "d".
    continuation.fail(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_FALSE(continuation.yield("e"));
    EXPECT_EQ(stream.next(), "c");
    EXPECT_EQ(stream.next(), "d");
    EXPECT_THROW((void)stream.next(), std::runtime_error);
    // The failure is thrown once; after it the stream simply reads as ended.
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, ManyProducersLoseNothingAndKeepTheirOwnOrder) {
    constexpr int producers = 4;
    constexpr int perProducer = 20'000;
    auto [stream, continuation] = AsyncStream<std::pair<int, int>>::makeStream();
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p) {
            // The init-capture gives the lambda an ordinary reference to the structured binding,
            // and p is copied because the loop changes it.
            threads.emplace_back([&continuation = continuation, p] {
                for (int i = 0; i < perProducer; ++i) {
                    EXPECT_TRUE(continuation.yield({p, i}));
                }
            });
        }
        std::vector<int> seen(producers, 0);
        for (int n = 0; n < producers * perProducer; ++n) {
            const auto element = stream.next();
            ASSERT_TRUE(element);
            // Elements of different producers may interleave freely, but the numbers of any one
            // producer must arrive as 0, 1, 2 and so on.
            EXPECT_EQ(element->second, seen[element->first]++);
        }
    }
    // Comes after the block that joins the threads, since a yield after finish() would be refused.
    continuation.finish();
    EXPECT_EQ(stream.next(), std::nullopt);
}

// A consumer that has to wait every time is woken every time.
TEST(AsyncStream, AWaitingConsumerIsWokenForEachElement) {
    // The producer waits for a request before it yields, so elements cannot pile up and the
    // consumer has to wait for them.
    std::binary_semaphore asked{0};
    AsyncStream<int> stream([&](const auto &out, std::stop_token) {
        for (int i = 0; i < 2000; ++i) {
            asked.acquire();
            // The pause on odd elements gives the consumer time to settle into its wait; even ones
            // may arrive while it is just starting to.
            if (i % 2 == 1) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            out.yield(i);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        asked.release();
        EXPECT_EQ(stream.next(), i);
    }
    asked.release();
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(Sleep, ReturnsAfterTheDelayOrThrowsWhenStopped) {
    std::stop_source source;
    const auto started = std::chrono::steady_clock::now();
    sleepFor(0.02, source.get_token());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));
    source.request_stop();
    // A stopped token throws even when there is no delay to wait for.
    EXPECT_THROW(sleepFor(0.0, source.get_token()), CancellationError);
    // Without a check of the token, this call would block for 100 seconds.
    EXPECT_THROW(sleepFor(100.0, source.get_token()), CancellationError);
}

} // namespace asyncStreamTests
} // namespace
} // namespace zorva::core
