/*
 * Pins down how a bounded cache keeps and drops values, as seen through its calls. Maker counts
 * how many values are built, so a test can tell a hit from a rebuild without looking inside the
 * cache. The cases cover giving way by recent use, weighing by cost, and one cache shared between
 * threads.
 */
#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zorva::design {
namespace {
namespace boundedCacheTests {

// The value made for a key, counting how often one is made.
struct Maker {
    int made = 0;
    std::string operator()(int key) {
        ++made;
        return "v" + std::to_string(key);
    }
};

TEST(BoundedCache, KeepsValuesUntilTheLeastRecentlyUsedGivesWay) {
    BoundedCache<int, std::string> cache(3);
    Maker maker;
    const auto ask = [&](int key) { return cache.valueFor(key, [&] { return maker(key); }); };
    EXPECT_EQ(ask(1), "v1");
    EXPECT_EQ(ask(2), "v2");
    EXPECT_EQ(ask(3), "v3");
    EXPECT_EQ(ask(1), "v1"); // a hit: 2 is now the least recently used
    // Three misses built three values; the second ask for 1 built none.
    EXPECT_EQ(maker.made, 3);
    EXPECT_EQ(ask(4), "v4");
    EXPECT_EQ(cache.size(), 3U);
    EXPECT_EQ(cache.find(2), nullptr);
    ASSERT_NE(cache.find(1), nullptr);
    EXPECT_EQ(*cache.find(1), "v1");
    EXPECT_EQ(ask(2), "v2");
    // Keys 1 to 4 make four values, and 2, dropped when 4 came in, is made again as the fifth.
    EXPECT_EQ(maker.made, 5);
    cache.clear();
    EXPECT_EQ(cache.size(), 0U);
    EXPECT_EQ(cache.find(1), nullptr);
}

TEST(BoundedCache, WeighsValuesByCostAndKeepsNoneCostingMoreThanItAll) {
    BoundedCache<int, std::string> cache(10);
    (void)cache.insert(1, "a", 4);
    (void)cache.insert(2, "b", 4);
    // Six more units: the oldest alone gives way.
    (void)cache.insert(3, "c", 6);
    // 4 + 4 + 6 is 14, over the limit of 10; dropping key 1 leaves exactly 10, which still fits.
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_NE(cache.find(2), nullptr);
    EXPECT_NE(cache.find(3), nullptr);
    // Too costly to keep: handed out, dropping what the key held, and nothing else.
    EXPECT_EQ(cache.insert(2, "huge", 11), "huge");
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_NE(cache.find(3), nullptr);
    Maker maker;
    EXPECT_EQ(cache.valueFor(
                  5, [&] { return maker(5); }, 11),
              "v5");
    EXPECT_EQ(cache.valueFor(
                  5, [&] { return maker(5); }, 11),
              "v5");
    // At cost 11 the value is handed out but not kept, so the second ask makes it again.
    EXPECT_EQ(maker.made, 2);
    // Replacing a value replaces its cost.
    (void)cache.insert(3, "c2", 1);
    (void)cache.insert(6, "d", 9);
    // 1 + 9 fills the limit exactly; had key 3 kept its old cost of 6, the sum would be 15 and
    // something would have to go.
    ASSERT_NE(cache.find(3), nullptr);
    EXPECT_EQ(*cache.find(3), "c2");
    EXPECT_NE(cache.find(6), nullptr);
}

TEST(BoundedCache, SharedCacheServesManyThreads) {
    BoundedCache<int, std::string, CacheThreads::any> cache(8);
    std::vector<std::thread> threads;
    // One slot for each thread, so the counts need no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // 7 and 12 share no factor, so each thread walks through all 12 keys, more than
                // the 8 kept, and values keep being dropped and remade while others read.
                const int key = (i * 7 + t) % 12;
                if (cache.valueFor(key, [key] { return "v" + std::to_string(key); }) !=
                    "v" + std::to_string(key)) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_LE(cache.size(), 8U);
}

} // namespace boundedCacheTests
} // namespace
} // namespace zorva::design
