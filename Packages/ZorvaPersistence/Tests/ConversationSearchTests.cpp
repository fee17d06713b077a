/*
 * Exercises conversation search from the query text to the final hits, and the message ranking
 * beneath it. The ranking is held against a plain SQL statement: rankedHits() and plainHits()
 * bring both to the same tuples, so order, ids and snippets must agree exactly. Several tests
 * search first, then change messages through the same or another connection and search again,
 * because state kept by a connection must follow those changes. Others cover the fallback to
 * substring matching, archived and streaming content, limits, and the rewriting of prefix words
 * into exact ones.
 */
#include "MessageTestSupport.hpp"
#include "RankingTestText.hpp"
#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

namespace zorva::persistence {
namespace {
namespace conversationSearchTests {

using testing::at;

// The leading colons reach GoogleTest, since a bare testing here finds the project's own test
// helpers. GoogleTest builds a new fixture for each test, so rows made in one test are not seen by
// the next.
class ConversationSearch : public ::testing::Test {
protected:
    std::string titled(std::string title, double time) {
        return testing::newConversation(m.store, time, std::move(title)).id;
    }
    std::string say(const std::string &conversation, std::string text, double time) {
        return testing::user(m.store, conversation, std::move(text), time).id;
    }
    // By default archived conversations are included and up to 50 hits come back, so tests about
    // those two rules pass them explicitly.
    std::vector<ConversationSearchHit> search(std::string_view query, std::int64_t limit = 50,
                                              IncludeArchived archived = IncludeArchived::yes) {
        return searchConversations(m.store, query, archived, limit);
    }
    // Keeps the order of the hits, which lets the tests check the ranking as well as the
    // selection.
    static std::vector<std::string> ids(const std::vector<ConversationSearchHit> &hits) {
        std::vector<std::string> out;
        for (const auto &hit : hits) {
            out.push_back(hit.id());
        }
        return out;
    }
    // Conversation, message and snippet of a ranked message.
    using Hit = std::tuple<std::string, std::string, std::string>;
    // The rows of the plain statement the ranking stands for, which scores and snippets every
    // match before it keeps 500.
    static std::vector<Hit> plainHits(Database &db, const std::string &pattern) {
        // bm25 gives smaller values to better matches, so ascending order puts the best first, and
        // equal scores go to the newer message. The snippet marks no words, shows cut text with an
        // ellipsis and takes at most 16 tokens of column 0.
        return db.fetchAll("SELECT m.conversationID, m.id, snippet(message_fts, 0, '', '', '…', "
                           "16) FROM message_fts\nJOIN message m ON m.seq = message_fts.rowid\n"
                           "WHERE message_fts MATCH ? ORDER BY bm25(message_fts), m.createdAt "
                           "DESC LIMIT 500",
                           {pattern}, [](const Row &row) {
                               return Hit{row.get<std::string>(0), row.get<std::string>(1),
                                          row.get<std::string>(2)};
                           });
    }
    // Drops down to the same fields as plainHits() in the order received, so one comparison covers
    // order, ids and snippets. Scores are not compared directly.
    static std::vector<Hit> rankedHits(Database &db, const std::string &pattern) {
        std::vector<Hit> out;
        for (auto &hit : rankedMessageMatches(db, pattern)) {
            out.emplace_back(hit.conversationID, hit.messageID, hit.snippet);
        }
        return out;
    }
    testing::FileStore m;
};

TEST_F(ConversationSearch, TitleHitsComeFirstAndTakeTheirBestMessage) {
    const auto both = titled("Garden plans", 1);
    const auto messageOnly = titled("Other", 2);
    const auto titleOnly = titled("garden tools", 3);
    // Three matches in three words score better than one match in the eight words of the next
    // message, so this one must supply the id and snippet of the conversation's hit.
    const auto better = say(both, "garden garden garden", 4);
    (void)say(both, "a garden and many other words around it", 5);
    (void)say(messageOnly, "my garden", 6);
    const auto hits = search("garden");
    ASSERT_EQ(hits.size(), 3U);
    const auto order = ids(hits);
    // The two title hits are compared as a set because their order between themselves is not part
    // of this test. The hit found through a message alone has to come third.
    EXPECT_EQ((std::set<std::string>{order[0], order[1]}), (std::set{both, titleOnly}));
    EXPECT_EQ(order[2], messageOnly);
    for (const auto &hit : hits) {
        if (hit.id() == both) {
            EXPECT_TRUE(hit.matchedTitle);
            EXPECT_EQ(hit.messageID, better);
            EXPECT_EQ(hit.snippet, "garden garden garden");
        } else if (hit.id() == titleOnly) {
            EXPECT_TRUE(hit.matchedTitle);
            EXPECT_FALSE(hit.messageID);
            // No message of this conversation matches, so the title itself stands in as the
            // snippet.
            EXPECT_EQ(hit.snippet, "garden tools");
        } else {
            EXPECT_FALSE(hit.matchedTitle);
            EXPECT_EQ(hit.snippet, "my garden");
        }
    }
    EXPECT_EQ(search("gard").size(), 3U) << "word prefixes";
}

TEST_F(ConversationSearch, AnyTextIsSearchedAsTextNeverAnEngineError) {
    const auto c = titled("Notes", 1);
    (void)say(c, R"(50% off_sale "quoted" (paren title:x NEAR* a\b 東京タワー)", 2);
    // Mixes characters and words that have a meaning in the full-text query language (quotes,
    // parentheses, star, caret, colon, NEAR, AND) with LIKE wildcards, CJK text and a 5000-letter
    // word. The loop asks just that none of them throws; the hit counts follow separately.
    const std::vector<std::string> queries{"50%",         "off_sale",
                                           R"("quoted")", "(paren",
                                           "title:x",     "NEAR*",
                                           R"(a\b)",      "東京",
                                           "タワー",      "AND OR NOT",
                                           "*",           "\"",
                                           "^x",          std::string(5000, 'q'),
                                           "sale 東京",   ")))(((",
                                           "-",           "x:",
                                           "NEAR(a b)",   "'",
                                           "%",           "_"};
    for (const auto &query : queries) {
        EXPECT_NO_THROW((void)search(query)) << query;
    }
    EXPECT_EQ(search("50%").size(), 1U);
    EXPECT_EQ(search(R"(a\b)").size(), 1U);
    EXPECT_EQ(search("東京").size(), 1U) << "substring matching for CJK";
    // The text holds both sale and 東京 but other words stand between them, so the query as one
    // substring is not found.
    EXPECT_EQ(search("sale 東京").size(), 0U) << "unsegmented: the whole query is a substring";
    EXPECT_EQ(search("%").size(), 1U) << "punctuation only: LIKE with escapes";
    EXPECT_EQ(search("_").size(), 1U);
    // No word begins with ale, so the prefix search finds nothing, and the substring pass then
    // finds it inside sale.
    EXPECT_EQ(search("ale").size(), 1U) << "no full-text hit falls back to substrings";
    EXPECT_EQ(search("zzz").size(), 0U);
    EXPECT_EQ(search(" \n\t ").size(), 0U);
    // The title would match, so the empty result comes from the limit of 0.
    EXPECT_EQ(search("Notes", 0).size(), 0U);
}

TEST_F(ConversationSearch, ArchivedStreamingAndLimits) {
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(titled("topic " + std::to_string(i), i));
    }
    // Four topics minus this one leave three active. If the limit were applied before the archive
    // filter, a limit of 3 could return just two of them.
    setConversationArchived(m.store, made[3], true);
    EXPECT_EQ(search("topic", 50, IncludeArchived::no).size(), 3U);
    EXPECT_EQ(search("topic", 3, IncludeArchived::no).size(), 3U)
        << "skipped archived rows do not use up the limit";
    EXPECT_EQ(search("topic", 2).size(), 2U);
    const auto streaming =
        beginAssistantMessage(m.store, made[0], testing::testModel(), std::nullopt, at(9));
    updateStreaming(m.store, streaming.id, "unfinished secretword", "", at(10));
    // Text that is still streaming has to stay out of both paths. The whole word would be found by
    // full text, while the inner piece on the next line could be found by the substring fallback
    // alone.
    EXPECT_TRUE(search("secretword").empty());
    EXPECT_TRUE(search("cretwor").empty());
}

TEST_F(ConversationSearch, ADamagedSizeRecordFallsBackToSubstrings) {
    const auto c = titled("Notes", 1);
    const auto message = say(c, "a meadow of clover", 2);
    // FTS5 keeps the token counts of a row in this shadow table under its rowid, which is the
    // message's seq. Deleting the entry leaves the word index intact, so clover still matches but
    // bm25 has no length to score it with.
    m.store.write([&](Database &db) {
        db.execute(
            "DELETE FROM message_fts_docsize WHERE id = (SELECT seq FROM message WHERE id = ?)",
            {message});
    });
    m.store.read([](Database &db) {
        // Establishes that the ranking itself fails, so the hit found below must have come from
        // the fallback.
        EXPECT_THROW((void)rankedMessageMatches(db, R"("clover"*)"), SQLiteError);
    });
    const auto hits = search("clover");
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(hits[0].messageID, message);
    EXPECT_EQ(hits[0].snippet, "a meadow of clover");
}

TEST_F(ConversationSearch, PrefixWordsBecomeExactOnlyWhereNoLongerWordSharesThem) {
    const auto c = titled("Words", 1);
    (void)say(c, "garden gardens Gate straße x42", 2);
    // Read against the five words of the message. A word stays a prefix when a longer word begins
    // with it, as garden does with gardens and x4 with x42. It becomes exact otherwise, even when
    // it occurs nowhere, and keeps its spelling, as GATE does. The word straße stays a prefix
    // although no longer word shares it. The last two patterns, one without stars and one with no
    // space between its phrases, come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("garden"*)", R"("garden"*)"},
        {R"("gardens"*)", R"("gardens")"},
        {R"("GATE"*)", R"("GATE")"},
        {R"("ga"*)", R"("ga"*)"},
        {R"("x4"*)", R"("x4"*)"},
        {R"("x42"*)", R"("x42")"},
        {R"("straße"*)", R"("straße"*)"},
        {R"("nowhere"*)", R"("nowhere")"},
        {R"("gardens"* "ga"*)", R"("gardens" "ga"*)"},
        {R"("gardens" OR "gate")", R"("gardens" OR "gate")"},
        {R"("gardens"*"gate"*)", R"("gardens"*"gate"*)"},
    };
    for (const auto &[pattern, expected] : cases) {
        m.store.read([&](Database &db) {
            EXPECT_EQ(exactWordsWhereUnique(db, pattern), expected) << pattern;
        });
    }
    EXPECT_EQ(search("gardens").size(), 1U);
    // The lower-case query must still find Gate after the rewrite to an exact word. at(0) throws
    // on an empty result, so a miss fails the test.
    EXPECT_EQ(search("gate").at(0).snippet, "garden gardens Gate straße x42");
}

TEST_F(ConversationSearch, RanksFollowChangesMadeAfterAnEarlierSearch) {
    const auto c = titled("Clover", 1);
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) {
        // The run of x grows by one letter per message but remains a single word, so from the
        // second message on the texts are three words long and their scores tie. The newer one
        // then comes first.
        made.push_back(say(c, "clover " + std::string(std::size_t(i), 'x') + " field", 2 + i));
    }
    const auto ranked = [&] {
        return m.store.read([&](Database &db) {
            std::vector<std::string> out;
            for (const auto &hit : rankedMessageMatches(db, R"("clover"*)")) {
                out.push_back(hit.messageID);
            }
            return out;
        });
    };
    // The reference order without limit or snippet, so it lists the matching messages in full.
    const auto plain = [&] {
        return m.store.read([&](Database &db) {
            return db.fetchColumn<std::string>(
                "SELECT m.id FROM message_fts JOIN message m ON m.seq = message_fts.rowid\n"
                "WHERE message_fts MATCH '\"clover\"*' ORDER BY bm25(message_fts), "
                "m.createdAt DESC");
        });
    };
    // This first call also lets the ranking keep whatever it keeps, which would be out of date
    // after the changes below.
    EXPECT_EQ(ranked(), plain());
    // A longer text under an old id, a new row and a removed one.
    m.store.write([&](Database &db) {
        db.execute("UPDATE message SET text = 'clover and a much longer text than before' "
                   "WHERE id = ?",
                   {made[0]});
    });
    (void)deleteMessageSubtree(m.store, made[5]); // and the six after it
    const auto shortest = say(c, "clover clover", 20);
    const auto after = ranked();
    EXPECT_EQ(after, plain());
    // Twelve messages minus the seven deleted (made[5] to made[11]) plus the new one make six.
    EXPECT_EQ(after.size(), 6U);
    EXPECT_NE(std::find(after.begin(), after.end(), shortest), after.end());
    // The new text has eight words against three or fewer in the others. With its old length of
    // two words it would have stood ahead of the three-word rows.
    EXPECT_EQ(after.back(), made[0]) << "ranked by its new length";
}

TEST_F(ConversationSearch, KeptRankingStateFollowsChangesOnEveryConnection) {
    // Enough equal rows that the ranking keeps phrase rows, lengths and times with the
    // connection, in enough conversations that the hits read the ranked rows in several steps.
    std::vector<std::string> conversations;
    for (int c = 0; c < 300; ++c) {
        conversations.push_back(titled("t" + std::to_string(c), c));
    }
    std::vector<std::string> made;
    for (int i = 0; i < 1500; ++i) {
        // Each conversation gets five messages (1500 / 300), and as 300 is a multiple of 3 those
        // five have the same text. i / 7 is an integer division, so neighbouring rows share a time
        // and the ranking must match the statement on rows that tie on both score and time.
        made.push_back(say(conversations[std::size_t(i) % conversations.size()],
                           i % 3 == 0 ? "clover meadow stone" : "clover field stone", 400 + i / 7));
    }
    // Patterns of the search and other phrases joined by AND (only the plain form's phrases are
    // kept), each twice: the second time from what the connection kept.
    std::vector<std::string> patterns;
    // The last query is made of word beginnings, so its phrases match through the prefix form
    // alone.
    for (const auto *query : {"clover", "clover field", "stone meadow", "clo fie"}) {
        patterns.push_back(*FTSQuery::pattern(query, FTSQuery::Mode::allPrefixes));
    }
    // Hand-written forms: a prefix on just one phrase, a phrase of two words, two spaces between
    // phrases, and a word without quotes.
    patterns.insert(patterns.end(), {R"("clover" "field"*)", R"("clover field")",
                                     R"("stone"  "clover"*)", R"(clover "stone")"});
    // A copy is needed because inserting a vector's own range into itself would read through
    // iterators that the insertion invalidates.
    const auto once = patterns;
    patterns.insert(patterns.end(), once.begin(), once.end());
    const auto check = [&](Database &db, std::string_view when) {
        for (const auto &pattern : patterns) {
            EXPECT_EQ(rankedHits(db, pattern), plainHits(db, pattern)) << pattern << " " << when;
        }
    };
    // Derives the expected conversations from the plain rows by keeping the first appearance of
    // each id. The titles are t0, t1 and so on, which do not match the query, so message ranks
    // alone decide the order.
    const auto checkSearch = [&](std::string_view when) {
        const auto pattern = *FTSQuery::pattern("clover stone", FTSQuery::Mode::allPrefixes);
        const auto expected = m.store.read([&](Database &db) {
            std::vector<std::string> out;
            for (const auto &[id, message, snippet] : plainHits(db, pattern)) {
                if (std::find(out.begin(), out.end(), id) == out.end()) {
                    out.push_back(id);
                }
            }
            return out;
        });
        const auto hits = ids(search("clover stone", 150));
        // Has to come before std::equal, which reads as many expected ids as there are hits and
        // would run past the end if there were more hits. A failure leaves just this lambda.
        ASSERT_EQ(hits.size(), std::min<std::size_t>(150, expected.size())) << when;
        EXPECT_TRUE(std::equal(hits.begin(), hits.end(), expected.begin())) << when;
    };
    m.store.read([&](Database &db) { check(db, "at first"); });
    checkSearch("at first");
    // Changes on the writer, another connection than the reader that keeps the state.
    m.store.write([&](Database &db) {
        // Removes stone and doubles clover, so the row drops out of some patterns and changes its
        // score in others.
        db.execute("UPDATE message SET text = 'clover clover field' WHERE id = ?", {made[40]});
    });
    (void)deleteMessageSubtree(m.store, made[7]);
    const auto added = say(conversations[5], "clover stone", 5000);
    m.store.read([&](Database &db) { check(db, "after changes elsewhere"); });
    checkSearch("after changes elsewhere");
    // The added message is the only one of two words that holds both terms, and shorter texts
    // score better, so it must lead. Leftover state from before the change would miss it.
    EXPECT_EQ(search("clover stone", 1).at(0).messageID, added);
    // Changes on the connection that keeps the state, inside one transaction and after it.
    m.store.write([&](Database &db) {
        // Run before the updates, so that this connection has its own kept state that the
        // following statements make out of date.
        check(db, "on the writer");
        db.execute("UPDATE message SET text = 'field' WHERE id = ?", {made[41]});
        check(db, "after its own update");
        db.execute("DELETE FROM message WHERE id = ?", {made.back()}); // a leaf
        check(db, "after its own deletion");
    });
    m.store.write([&](Database &db) {
        // A second transaction on the writer, after the first has committed, so state kept across
        // the commit is tested against a new row too.
        db.execute("INSERT INTO message (id, conversationID, role, text, status, createdAt, "
                   "updatedAt) VALUES ('late', ?, 'user', 'clover', 'complete', 9000, 9000)",
                   {conversations[9]});
        check(db, "after its own insertion");
    });
    m.store.read([&](Database &db) { check(db, "at the end"); });
    checkSearch("at the end");
}

TEST_F(ConversationSearch, RareWordsJoinedWithACommonOneFollowTheirRowCounts) {
    // "stone" is in every row and the two rare words in about as many rows each, so the rows
    // that hold the rare words are matched one by one and their row counts decide the order:
    // two "clover" beat two "thistle" exactly while "clover" is the rarer word.
    std::vector<std::string> conversations;
    for (int c = 0; c < 10; ++c) {
        conversations.push_back(titled("t" + std::to_string(c), c));
    }
    // Moves on by one for each message, so no two rows made here share a time and equal scores
    // have one definite order.
    double time = 100;
    const auto sayMany = [&](const std::string &text, int count) {
        for (int i = 0; i < count; ++i) {
            (void)say(conversations[std::size_t(i) % conversations.size()], text, time++);
        }
    };
    // These four calls put clover in 15 + 15 = 30 rows and thistle in 15 + 15 + 1 = 31. Clover is
    // rarer by a single row, so small changes are enough to reverse the order.
    sayMany("stone field", 1300);
    sayMany("stone clover clover thistle", 15);
    sayMany("stone clover thistle thistle", 15);
    sayMany("stone thistle", 1);
    // The same three words in another order and with a prefix on one of them, so the result must
    // not depend on which phrase comes first.
    const std::vector<std::string> patterns = {R"("stone" "clover" "thistle")",
                                               R"("thistle" "stone"* "clover")"};
    const auto first = [&](Database &db) { return std::get<2>(plainHits(db, patterns[0]).at(0)); };
    // Each pattern twice, the second time from the row counts the connection kept.
    const auto check = [&](Database &db, std::string_view when) {
        for (int round = 0; round < 2; ++round) {
            for (const auto &pattern : patterns) {
                EXPECT_EQ(rankedHits(db, pattern), plainHits(db, pattern))
                    << pattern << " " << when;
            }
        }
    };
    // Asks the public search for a single hit, so the check covers the snippet of the best message
    // as well as the ranking.
    const auto firstHit = [&] { return search("stone clover thistle", 1).at(0).snippet; };
    m.store.read([&](Database &db) {
        check(db, "at first");
        EXPECT_EQ(first(db), "stone clover clover thistle");
    });
    EXPECT_EQ(firstHit(), "stone clover clover thistle");
    // On the writer, another connection than the reader that keeps the counts.
    m.store.write([&](Database &db) {
        // Two more rows raise clover from 30 to 32, past the 31 of thistle. Thistle is now the
        // rarer word, and the rows that hold it twice move to the front.
        for (int i = 0; i < 2; ++i) {
            db.execute("INSERT INTO message (id, conversationID, role, text, status, createdAt, "
                       "updatedAt) VALUES (?, ?, 'user', 'stone clover', 'complete', 9000, 9000)",
                       {"more" + std::to_string(i), conversations[0]});
        }
    });
    m.store.read([&](Database &db) {
        check(db, "after an insertion elsewhere");
        EXPECT_EQ(first(db), "stone clover thistle thistle");
    });
    EXPECT_EQ(firstHit(), "stone clover thistle thistle");
    // On the connection that keeps the counts, inside one transaction.
    m.store.write([&](Database &db) {
        check(db, "on the writer");
        // Thistle goes from 31 to 33 against 32 for clover, so the order turns back. The
        // transaction is still open, so the counts must include its own uncommitted rows.
        for (int i = 0; i < 2; ++i) {
            db.execute("INSERT INTO message (id, conversationID, role, text, status, createdAt, "
                       "updatedAt) VALUES (?, ?, 'user', 'stone thistle', 'complete', 9100, 9100)",
                       {"rare" + std::to_string(i), conversations[1]});
        }
        check(db, "after its own insertion");
        EXPECT_EQ(first(db), "stone clover clover thistle");
        // Equal counts tie on score: the newer rows come first.
        db.execute("UPDATE message SET text = 'stone field' WHERE id = 'rare0'");
        check(db, "after its own update");
        // Thistle is back at 32, level with clover. The rows with two thistle were written after
        // those with two clover, so they win the tie by time.
        EXPECT_EQ(first(db), "stone clover thistle thistle");
        db.execute("DELETE FROM message WHERE id IN ('more0', 'more1')");
        check(db, "after its own deletion");
        // Clover falls to 30 against 32 for thistle and is the rarer word again.
        EXPECT_EQ(first(db), "stone clover clover thistle");
    });
    m.store.read([&](Database &db) { check(db, "at the end"); });
}

TEST_F(ConversationSearch, RankedMessagesAreThoseOfThePlainStatement) {
    std::vector<std::string> conversations;
    for (int c = 0; c < 7; ++c) {
        conversations.push_back(titled("c" + std::to_string(c), c));
    }
    // A fixed seed yields the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 1100; ++i) {
        // Five messages share each time, so equal scores also tie on time.
        (void)say(conversations[std::size_t(i) % conversations.size()],
                  testing::rankingText(random, i, 30), 10 + i / 5);
    }
    // Prefixes that several words share, so one phrase has instances of different terms.
    auto queries = testing::rankingQueries();
    queries.insert(queries.end(), {"e", "a b", "t eta"});
    for (const auto &query : queries) {
        // The pattern is optional, and it is dereferenced in the lambdas below, so a query that
        // yields none has to stop the test here.
        const auto pattern = FTSQuery::pattern(query, FTSQuery::Mode::allPrefixes);
        ASSERT_TRUE(pattern) << query;
        const auto expected = m.store.read([&](Database &db) { return plainHits(db, *pattern); });
        const auto ranked = m.store.read([&](Database &db) { return rankedHits(db, *pattern); });
        EXPECT_EQ(ranked, expected) << query;
        // Confirms that the 1100 messages give this query enough matches to reach the cut at 500,
        // so the comparison also covers which rows fall just inside it.
        if (query == "alpha") {
            EXPECT_EQ(expected.size(), 500U) << "more matches than the statement keeps";
        }
        // Exact words where no longer word shares them change nothing, and the search's hits
        // take the first ranked message of their conversation with its snippet, whether the
        // snippets come from one pass over the matches or (one hit of many matches) a lookup.
        const auto rewritten =
            m.store.read([&](Database &db) { return exactWordsWhereUnique(db, *pattern); });
        // Runs the rewritten pattern through the ranking but compares it with the plain rows of
        // the unrewritten one.
        const auto exact = m.store.read([&](Database &db) { return rankedHits(db, rewritten); });
        EXPECT_EQ(exact, expected) << query << " as " << rewritten;
        for (const std::int64_t limit : {1, 50}) {
            for (const auto &hit : search(query, limit)) {
                // The expected rows are sorted best first, so the first row with this
                // conversation's id is the message its hit must show.
                const auto first =
                    std::find_if(expected.begin(), expected.end(),
                                 [&](const Hit &row) { return std::get<0>(row) == hit.id(); });
                ASSERT_NE(first, expected.end()) << query;
                EXPECT_EQ(hit.messageID, std::get<1>(*first)) << query << " " << limit;
                EXPECT_EQ(hit.snippet, std::get<2>(*first)) << query << " " << limit;
            }
        }
    }
}

} // namespace conversationSearchTests
} // namespace
} // namespace zorva::persistence
