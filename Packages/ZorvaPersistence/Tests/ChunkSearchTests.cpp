#include "FileStore.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"

#include <gtest/gtest.h>

namespace zorva::persistence {
namespace {

using testing::at;

class ChunkSearch : public ::testing::Test {
protected:
    std::string add(std::string name, std::vector<std::string> texts) {
        std::vector<ChunkDraft> drafts;
        for (auto &text : texts) {
            drafts.push_back(ChunkDraft{std::move(text), std::vector<float>{1, 2}});
        }
        return addDocument(m.store, std::move(name), "markdown", 1, std::string(64, 'a'), drafts,
                           at(1))
            .id;
    }
    std::vector<std::string> texts(const std::vector<ChunkHit> &hits) {
        std::vector<std::string> out;
        for (const auto &hit : hits) {
            out.push_back(hit.chunk.text);
        }
        return out;
    }
    std::vector<ChunkHit> search(std::string_view query, std::int64_t limit = 10,
                                 std::optional<std::vector<std::string>> ids = std::nullopt) {
        return searchChunks(m.store, query, limit, ids);
    }
    testing::FileStore m;
};

TEST_F(ChunkSearch, RanksAnyTermAndFiltersByDocument) {
    const auto a = add("A", {"apple apple apple", "banana bread", "nothing here"});
    const auto b = add("B", {"apple pie"});
    const auto hits = search("apple banana");
    ASSERT_EQ(hits.size(), 3U);
    for (const auto &hit : hits) {
        EXPECT_GT(hit.score, 0);
        EXPECT_FALSE(hit.chunk.embedding);
    }
    EXPECT_GE(hits[0].score, hits[1].score);
    const auto apples = search("apple");
    ASSERT_EQ(apples.size(), 2U);
    EXPECT_EQ(apples[0].chunk.text, "apple apple apple") << "more occurrences rank higher";
    EXPECT_EQ(apples[0].documentName, "A");
    EXPECT_EQ(texts(search("apple", 10, std::vector{b, b})), std::vector<std::string>{"apple pie"});
    EXPECT_TRUE(search("apple", 10, std::vector<std::string>{}).empty());
    EXPECT_EQ(search("apple", 1).size(), 1U);
    EXPECT_TRUE(search("apple", 0).empty());
    EXPECT_TRUE(search("  \n ").empty());
    EXPECT_TRUE(search("cherry").empty()) << "plain words without a match: no substring scan";
    EXPECT_TRUE(search("ppl").empty());
    (void)a;
}

TEST_F(ChunkSearch, SingleLettersAndFallbacks) {
    (void)add("A", {"x marks the spot", "東京タワーの夜", "100% sure_thing", "a\\b path"});
    EXPECT_EQ(texts(search("x")), std::vector<std::string>{"x marks the spot"});
    EXPECT_EQ(texts(search("x spot")), std::vector<std::string>{"x marks the spot"});
    const auto japanese = search("タワー");
    ASSERT_EQ(japanese.size(), 1U);
    EXPECT_EQ(japanese[0].score, 0);
    EXPECT_EQ(texts(search("%")), std::vector<std::string>{"100% sure_thing"});
    EXPECT_EQ(texts(search("_")), std::vector<std::string>{"100% sure_thing"});
    EXPECT_EQ(texts(search("\\")), std::vector<std::string>{"a\\b path"});
    for (const std::string &query : std::vector<std::string>{"\"", "(", "NEAR(", "a:b", "*", "AND",
                                                             "^", std::string(9000, 'w')}) {
        EXPECT_NO_THROW((void)search(query)) << query;
    }
}

TEST_F(ChunkSearch, FetchByIDsKeepsTheirOrder) {
    const auto doc = add("A", {"one", "two", "three"});
    const auto stored = chunks(m.store, doc, WithEmbedding::yes);
    m.store.write(
        [&](Database &db) { db.execute("DELETE FROM chunk WHERE id = ?", {stored[1].id}); });
    const auto hits =
        chunksWithIDs(m.store, {stored[2].id, stored[1].id, stored[0].id, stored[2].id});
    EXPECT_EQ(texts(hits), (std::vector<std::string>{"three", "one", "three"}));
    EXPECT_FALSE(hits[0].chunk.embedding);
    EXPECT_EQ(hits[0].score, 0);
}

} // namespace
} // namespace zorva::persistence
