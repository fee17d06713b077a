/*
 * Checks that text appended in pieces comes out of take() as the exact concatenation, that taking
 * leaves the object empty and ready for use, and that the shared pool stays within its byte limit.
 * The pool is static and outlives the single objects, so the cases affect one another through the
 * blocks they leave behind.
 */
#include "ZorvaProviders/ChatCompletions/ReplayBlocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::providers {
namespace {
namespace replayBlocksTests {

// Pieces of `count` texts of `length` bytes, each its own letter.
std::vector<std::string> pieces(std::size_t count, std::size_t length, char first) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Letters repeat after 26 pieces: with first 'a', piece 25 is 'z' and piece 26 is 'a'
        // again. Neighbours differ, so a swapped or lost piece shows in the comparison.
        out.emplace_back(length, static_cast<char>(first + static_cast<char>(i % 26)));
    }
    return out;
}

TEST(ReplayBlocks, JoinsEveryPieceOnceWhateverTheBlocksHeldBefore) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases{
        {"nothing", {}},
        {"empty pieces", {"", "a", ""}},
        {"small pieces across blocks", pieces(400, 37, 'a')},
        {"pieces of a whole block", pieces(6, ReplayBlocks::minimumBlock, 'A')},
        {"one piece past the largest block",
         {"head", std::string(ReplayBlocks::maximumBlock * 2 + 3, 'z'), "tail"}},
        {"chunk-sized pieces of a long stream", pieces(1500, 860, 'a')},
    };
    // Each case runs after the others gave their blocks back, so recycled blocks must come back
    // empty and sized for what they receive.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ReplayBlocks blocks;
            std::string expected;
            for (const std::string &piece : c.pieces) {
                blocks.append(piece);
                expected += piece;
            }
            EXPECT_EQ(blocks.size(), expected.size());
            EXPECT_EQ(blocks.take(), expected);
            EXPECT_TRUE(blocks.empty());
            // Text appended after take() must come out alone, without anything of the previous
            // content.
            blocks.append("again");
            EXPECT_EQ(blocks.take(), "again");
            EXPECT_LE(ReplayBlocks::pooledBytes(), ReplayBlocks::poolBytes);
        }
    }
}

TEST(ReplayBlocks, MovedBlocksKeepTheirTextAndReturnOnce) {
    ReplayBlocks first;
    first.append(std::string(5000, 'x'));
    ReplayBlocks second(std::move(first));
    EXPECT_EQ(second.size(), 5000U);
    ReplayBlocks third;
    third.append("other");
    // The target already holds "other", which has to give way to the moved text and not be joined
    // to it.
    third = std::move(second);
    EXPECT_EQ(third.take(), std::string(5000, 'x'));
    EXPECT_LE(ReplayBlocks::pooledBytes(), ReplayBlocks::poolBytes);
}

} // namespace replayBlocksTests
} // namespace
} // namespace zorva::providers
