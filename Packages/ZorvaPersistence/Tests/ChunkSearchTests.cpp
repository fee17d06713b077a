/*
 * Checks full-text search over document chunks: which chunks match, their order, the document
 * filter and the fallback for text that the word index cannot find. Tests add documents through
 * the store, search them and compare texts or whole rows. The last test compares the search and
 * its SQL with a simpler statement that serves as the reference for order and scores.
 */
#include "FileStore.hpp"
#include "RankingTestText.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace zorva::persistence {
namespace {
namespace chunkSearchTests {

using testing::at;

// Holds the store and short helpers for adding documents and searching them.
class ChunkSearch : public ::testing::Test {
protected:
    // Stores one document with one chunk per text, in the given order, and returns its id. Each
    // chunk gets an embedding, so tests can show that search results leave it out.
    std::string add(std::string name, std::vector<std::string> texts) {
        std::vector<ChunkDraft> drafts;
        for (auto &text : texts) {
            drafts.push_back(ChunkDraft{std::move(text), std::vector<float>{1, 2}});
        }
        return addDocument(m.store, std::move(name), "markdown", 1, std::string(64, 'a'), drafts,
                           at(1))
            .id;
    }
    // Keeps the order of the hits, so comparing the result also checks the ranking.
    std::vector<std::string> texts(const std::vector<ChunkHit> &hits) {
        std::vector<std::string> out;
        for (const auto &hit : hits) {
            out.push_back(hit.chunk.text);
        }
        return out;
    }
    // No id list means all documents, while an empty list means none.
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
    // One matching term is enough: two chunks contain apple and one contains banana, while
    // "nothing here" stays out.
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
    // Naming the same document twice must not return its chunk twice.
    EXPECT_EQ(texts(search("apple", 10, std::vector{b, b})), std::vector<std::string>{"apple pie"});
    EXPECT_TRUE(search("apple", 10, std::vector<std::string>{}).empty());
    EXPECT_EQ(search("apple", 1).size(), 1U);
    EXPECT_TRUE(search("apple", 0).empty());
    EXPECT_TRUE(search("  \n ").empty());
    EXPECT_TRUE(search("cherry").empty()) << "plain words without a match: no substring scan";
    // These letters occur inside apple, but a plain word query has to match a whole word.
    EXPECT_TRUE(search("ppl").empty());
    (void)a;
}

TEST_F(ChunkSearch, SingleLettersAndFallbacks) {
    (void)add("A", {"x marks the spot", "東京タワーの夜", "100% sure_thing", "a\\b path"});
    // A single letter counts as a search term, alone and next to longer words.
    EXPECT_EQ(texts(search("x")), std::vector<std::string>{"x marks the spot"});
    EXPECT_EQ(texts(search("x spot")), std::vector<std::string>{"x marks the spot"});
    const auto japanese = search("タワー");
    ASSERT_EQ(japanese.size(), 1U);
    // The word sits inside a longer run of characters and is found as a substring. Such a hit has
    // no rank, so its score is 0, unlike the positive scores of ranked hits.
    EXPECT_EQ(japanese[0].score, 0);
    // Percent and underscore are wildcards in a LIKE pattern and would match all four chunks if
    // taken as such; here they must match literally.
    EXPECT_EQ(texts(search("%")), std::vector<std::string>{"100% sure_thing"});
    EXPECT_EQ(texts(search("_")), std::vector<std::string>{"100% sure_thing"});
    EXPECT_EQ(texts(search("\\")), std::vector<std::string>{"a\\b path"});
    // These queries contain quotes, operators and other full-text syntax, or one very long word.
    // Whatever they find, they must not raise a syntax error.
    for (const std::string &query : std::vector<std::string>{"\"", "(", "NEAR(", "a:b", "*", "AND",
                                                             "^", std::string(9000, 'w')}) {
        EXPECT_NO_THROW((void)search(query)) << query;
    }
}

TEST_F(ChunkSearch, FetchByIDsKeepsTheirOrder) {
    const auto doc = add("A", {"one", "two", "three"});
    const auto stored = chunks(m.store, doc, WithEmbedding::yes);
    // Deletes the middle chunk so that one of the requested ids no longer exists.
    m.store.write(
        [&](Database &db) { db.execute("DELETE FROM chunk WHERE id = ?", {stored[1].id}); });
    const auto hits =
        chunksWithIDs(m.store, {stored[2].id, stored[1].id, stored[0].id, stored[2].id});
    // The request was three, the deleted chunk, one, three: the missing id is skipped and the
    // repeated one is returned twice.
    EXPECT_EQ(texts(hits), (std::vector<std::string>{"three", "one", "three"}));
    EXPECT_FALSE(hits[0].chunk.embedding);
    EXPECT_EQ(hits[0].score, 0);
}

TEST_F(ChunkSearch, RankedChunksAreThoseOfThePlainStatement) {
    // Reads every match's columns and embedding before it keeps the best.
    const auto plain = [](std::size_t filtered) {
        // Builds one placeholder per document: 2 gives " AND chunk.documentID IN (?,?)" and 0
        // gives no filter.
        std::string filter;
        for (std::size_t i = 0; i < filtered; ++i) {
            filter += i == 0 ? " AND chunk.documentID IN (?" : ",?";
        }
        filter += filtered > 0 ? ")" : "";
        // bm25 is lower for better matches, so ascending order puts the best first. Document id
        // and ordinal settle ties and make the order fully determined.
        return "SELECT " + std::string(ChunkRecord::selectedColumns) +
               ", document.name, bm25(chunk_fts) FROM chunk_fts\nJOIN chunk ON chunk.seq = "
               "chunk_fts.rowid JOIN document ON document.id = chunk.documentID\nWHERE "
               "chunk_fts MATCH ?" +
               filter + " ORDER BY bm25(chunk_fts), chunk.documentID, chunk.ordinal LIMIT ?";
    };
    std::vector<std::string> documents;
    for (int d = 0; d < 6; ++d) {
        // Documents d and d + 3 hold the same texts, which tie on score.
        std::mt19937 random(static_cast<unsigned>(d % 3));
        std::vector<std::string> texts;
        // Six documents of 120 chunks make 720, so the limit of 1000 used below can never cut the
        // result.
        for (int i = 0; i < 120; ++i) {
            texts.push_back(testing::rankingText(random, i, 40));
        }
        documents.push_back(add("D" + std::to_string(d), std::move(texts)));
    }
    using Hit = std::tuple<std::string, std::string, std::int64_t, std::string, double>;
    const auto rows = [&](const std::string &sql, const std::string &pattern,
                          const std::vector<std::string> &ids, std::int64_t limit) {
        // Values are bound in the order of the placeholders: pattern, document ids, limit. Both
        // statements must keep this order.
        std::vector<DatabaseValue> values{DatabaseValue(pattern)};
        for (const auto &id : ids) {
            values.emplace_back(id);
        }
        values.emplace_back(limit);
        return m.store.read([&](Database &db) {
            return db.fetchAll(sql, StatementArguments(values), [](const Row &row) {
                // The chunk columns take positions 0 to 4, followed by the document name at 5 and
                // the score at 6.
                return Hit{row.get<std::string>(0), row.get<std::string>(5),
                           row.get<std::int64_t>(2), row.get<std::string>(3), row.get<double>(6)};
            });
        });
    };
    // No filter, two documents with identical texts, whose scores tie across documents, and a
    // single document.
    const std::vector<std::vector<std::string>> filters{
        {}, {documents[1], documents[4]}, {documents[0]}};
    for (const auto &query : testing::rankingQueries()) {
        const auto pattern = FTSQuery::pattern(query, FTSQuery::Mode::anyTerm);
        ASSERT_TRUE(pattern) << query;
        for (const auto &ids : filters) {
            for (const std::int64_t limit : {1, 8, 300, 1000}) {
                const auto expected = rows(plain(ids.size()), *pattern, ids, limit);
                EXPECT_EQ(rows(rankedChunkMatchSQL(ids.size()), *pattern, ids, limit), expected)
                    << query << " " << ids.size() << " " << limit;
                // The search itself, which ranks unfiltered matches on the full-text table
                // alone: the same rows, ties at the limit included.
                std::vector<Hit> found;
                // An empty list stands for no filter in this loop, so it is turned into nullopt;
                // passed on as it is, it would find nothing.
                for (const auto &hit :
                     search(query, limit,
                            ids.empty() ? std::nullopt : std::optional<std::vector<std::string>>(ids))) {
                    // Search reports the bm25 value with its sign flipped. Flipping it back is
                    // exact for a double, so the scores can be compared for equality.
                    found.emplace_back(hit.chunk.id, hit.documentName, hit.chunk.ordinal,
                                       hit.chunk.text, -hit.score);
                }
                EXPECT_EQ(found, expected) << query << " " << ids.size() << " " << limit;
            }
        }
    }
}

} // namespace chunkSearchTests
} // namespace
} // namespace zorva::persistence
