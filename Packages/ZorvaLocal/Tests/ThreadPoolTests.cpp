/*
 * Checks that parallelFor covers an index range exactly once, for several pool sizes and counts,
 * and that an exception thrown in one part reaches the caller without spoiling the pool for the
 * next call.
 */
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace zorva::local {
namespace {
namespace threadPoolTests {

TEST(ThreadPoolTest, EveryIndexRunsOnceAcrossManyCalls) {
    for (const std::size_t threads : {1u, 3u, 8u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (const std::size_t count : {0u, 1u, 5u, 97u, 1000u}) {
            // Atomic counters, since parts may run on different threads. Twenty rounds must leave
            // each at 20: a skipped index would end lower, one run twice higher.
            std::vector<std::atomic<int>> hits(count);
            for (int round = 0; round < 20; ++round) {
                pool.parallelFor(count, 3, [&](std::size_t begin, std::size_t end) {
                    ASSERT_LE(begin, end);
                    for (std::size_t i = begin; i < end; ++i) {
                        hits[i].fetch_add(1);
                    }
                });
            }
            for (const auto &hit : hits) {
                EXPECT_EQ(hit.load(), 20);
            }
        }
    }
}

TEST(ThreadPoolTest, AFailingPartIsRethrownAndThePoolStaysUsable) {
    ThreadPool pool(4);
    EXPECT_THROW(pool.parallelFor(100, 1,
                                  [](std::size_t begin, std::size_t) {
                                      if (begin >= 50) {
                                          throw std::runtime_error("part failed");
                                      }
                                  }),
                 std::runtime_error);
    // The part lengths add up to 100 if the call after the failure still covers the whole range.
    std::atomic<std::size_t> total{0};
    pool.parallelFor(100, 1, [&](std::size_t begin, std::size_t end) { total += end - begin; });
    EXPECT_EQ(total.load(), 100u);
}

} // namespace threadPoolTests
} // namespace
} // namespace zorva::local
