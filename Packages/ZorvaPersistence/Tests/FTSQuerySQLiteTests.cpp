// The query helpers against a real FTS5 table with the store's tokenizer: whatever the user
// types, MATCH and LIKE run without an engine error and find only the literal words.
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
namespace {
namespace fTSQuerySQLiteTests {

using IDs = std::vector<int>;

// Deleter for the connection. sqlite3_close refuses to close while statements are still open, so
// each statement here must be finalized before the fixture releases its database.
struct DatabaseCloser {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
// Deleter for statements, so that an early return from a failed assertion still finalizes them.
struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// The rows of one statement with one bound text, or the engine's error message.
struct Outcome {
    // Rows read before a failure stay in here, so a filled list alone does not mean success.
    IDs ids;
    // Empty when the statement ran to its end.
    std::optional<std::string> error;
};

// Gives each test a fresh in-memory database with the same eleven rows in an ordinary table for
// LIKE and an FTS5 table for MATCH. Tests turn user input into a pattern with FTSQuery, pass it to
// match or like, and compare the row numbers in the Outcome.
class FTSQuerySQLite : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        m_db.reset(raw);
        exec("CREATE TABLE doc (seq INTEGER PRIMARY KEY, text TEXT NOT NULL)");
        // unicode61 folds case, strips accents and splits at characters that are neither letters
        // nor digits, the underscore included. Row 11 thus holds the words alpha, beta, 50 and
        // off, while the Japanese text of row 9, having no separators, is one single token.
        exec("CREATE VIRTUAL TABLE doc_fts USING fts5(text, tokenize = \"unicode61 "
             "remove_diacritics 2\")");
        const std::vector<std::string> rows = {
            "alpha beta",                                                   // 1
            "alpha gamma",                                                  // 2
            "beta gamma",                                                   // 3
            "near and or not",                                              // 4
            "text: plain words",                                            // 5
            "Caf\xC3\xA9 au lait",                                          // 6 composed é
            "cafe\xCC\x81 noir",                                            // 7 e + combining acute
            "50% off_sale \\ backslash",                                    // 8
            "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC", // 9 東京タワー
            "alphabet soup",                                                // 10
            "alpha_beta 50_off",                                            // 11
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const char *sql : {"INSERT INTO doc(seq, text) VALUES (?1, ?2)",
                                    "INSERT INTO doc_fts(rowid, text) VALUES (?1, ?2)"}) {
                auto statement = prepare(sql);
                // Both tables get the same number, counted from 1, so results of MATCH and LIKE
                // can be compared with the row comments above.
                sqlite3_bind_int(statement.get(), 1, static_cast<int>(i + 1));
                sqlite3_bind_text(statement.get(), 2, rows[i].data(),
                                  static_cast<int>(rows[i].size()), SQLITE_TRANSIENT);
                ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_DONE);
            }
        }
    }

    // Returns nothing because gtest's ASSERT macros need a void function; prepare has a result to
    // return and therefore uses EXPECT.
    void exec(const char *sql) {
        char *message = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        // The message is allocated by SQLite and must go back through its own free function, which
        // accepts null.
        sqlite3_free(message);
    }

    std::unique_ptr<sqlite3_stmt, StatementFinalizer> prepare(const char *sql) {
        sqlite3_stmt *raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db.get());
        return std::unique_ptr<sqlite3_stmt, StatementFinalizer>(raw);
    }

    Outcome run(const char *sql, const std::string &argument) {
        auto statement = prepare(sql);
        // The length is passed explicitly, so a NUL byte inside the argument reaches the engine
        // and does not end the text.
        sqlite3_bind_text(statement.get(), 1, argument.data(), static_cast<int>(argument.size()),
                          SQLITE_TRANSIENT);
        Outcome outcome;
        int rc = SQLITE_ROW;
        // As the pattern is a bound value, a malformed one is reported here while stepping and not
        // by prepare. The loop ends on SQLITE_DONE or on an error code.
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            outcome.ids.push_back(sqlite3_column_int(statement.get(), 0));
        }
        if (rc != SQLITE_DONE) {
            // Copied into a string at once, because SQLite's message buffer changes with later
            // calls, and the statement is finalized on return.
            outcome.error = sqlite3_errmsg(m_db.get());
        }
        return outcome;
    }

    Outcome match(const std::string &pattern) {
        return run("SELECT rowid FROM doc_fts WHERE doc_fts MATCH ?1 ORDER BY rowid", pattern);
    }
    // The ESCAPE character has to be the backslash that likePattern puts before wildcards; without
    // this clause the backslash would be matched literally. Unlike MATCH, LIKE does not ignore
    // accents.
    Outcome like(const std::string &pattern) {
        return run("SELECT seq FROM doc WHERE text LIKE ?1 ESCAPE '\\' ORDER BY seq", pattern);
    }

private:
    std::unique_ptr<sqlite3, DatabaseCloser> m_db;
};

TEST_F(FTSQuerySQLite, TokenizerFoldsCaseAndDiacritics) {
    // Plain, upper-case, composed and decomposed spellings must find both the composed row 6 and
    // the decomposed row 7 in either mode.
    for (const std::string query : {"cafe", "CAFE", "Caf\xC3\xA9", "cafe\xCC\x81"}) {
        for (const auto mode : {FTSQuery::Mode::allPrefixes, FTSQuery::Mode::anyTerm}) {
            const auto outcome = match(*FTSQuery::pattern(query, mode));
            EXPECT_FALSE(outcome.error) << *outcome.error;
            EXPECT_EQ(outcome.ids, (IDs{6, 7})) << query;
        }
    }
}

// Each input is searched as its literal words: no operator, column filter, prefix or initial-
// token marker survives, and unbalanced quotes or parentheses are no syntax error.
TEST_F(FTSQuerySQLite, HostileInputsMatchOnlyTheirLiteralWords) {
    struct Case {
        std::string input;
        std::optional<IDs> allPrefixes; // absent: no pattern at all
        std::optional<IDs> anyTerm;
        // Rows containing the whole input as one literal piece, which is why most inputs with
        // operators find none.
        IDs like;
    };
    // Worked example: "alpha OR gamma" becomes three words. No row has words starting with all
    // three, hence the empty first list. Any one of them matches rows 1, 2 and 11 (alpha), 2 and 3
    // (gamma) and 4, which contains "or"; a live OR operator would miss row 4. Row 10, "alphabet",
    // appears for prefixes alone, as with "alp*". For "^beta", row 1 shows that the word need not
    // come first. "50%" matches the word 50 in rows 8 and 11, but LIKE finds the percent sign just
    // in row 8.
    const std::vector<Case> cases = {
        {"alpha OR gamma", IDs{}, IDs{1, 2, 3, 4, 11}, {}},
        {"alpha AND gamma", IDs{}, IDs{1, 2, 3, 4, 11}, {}},
        {"alpha NOT beta", IDs{}, IDs{1, 2, 3, 4, 11}, {}},
        {"NEAR(alpha gamma)", IDs{}, IDs{1, 2, 3, 4, 11}, {}},
        {"NEAR(alpha gamma, 2)", IDs{}, IDs{1, 2, 3, 4, 11}, {}},
        {"text:alpha", IDs{}, IDs{1, 2, 5, 11}, {}},
        {"{text}: beta", IDs{}, IDs{1, 3, 5, 11}, {}},
        {"- text : beta", IDs{}, IDs{1, 3, 5, 11}, {}},
        {"alp*", IDs{1, 2, 10, 11}, IDs{}, {}},
        {"^beta", IDs{1, 3, 11}, IDs{1, 3, 11}, {}},
        {"\"alpha", IDs{1, 2, 10, 11}, IDs{1, 2, 11}, {}},
        {"alpha\"", IDs{1, 2, 10, 11}, IDs{1, 2, 11}, {}},
        {"(alpha", IDs{1, 2, 10, 11}, IDs{1, 2, 11}, {}},
        {"alpha))", IDs{1, 2, 10, 11}, IDs{1, 2, 11}, {}},
        {"-beta", IDs{1, 3, 11}, IDs{1, 3, 11}, {}},
        {"+beta*)", IDs{1, 3, 11}, IDs{1, 3, 11}, {}},
        {"* ^ ( ) \" : { } - + ,", std::nullopt, std::nullopt, {}},
        {"\"\"\"", std::nullopt, std::nullopt, {}},
        {"Caf\xC3\xA9 noir", IDs{7}, IDs{6, 7}, {}},
        {"cafe", IDs{6, 7}, IDs{6, 7}, {7}},
        {"50%", IDs{8, 11}, IDs{8, 11}, {8}},
        {"alpha_beta", IDs{1, 11}, IDs{1, 2, 3, 11}, {11}},
        {"\\", std::nullopt, std::nullopt, {8}},
        {"%", std::nullopt, std::nullopt, {8}},
        {"_", std::nullopt, std::nullopt, {8, 11}},
        {"%\xCC\x81", std::nullopt, std::nullopt, {}},
        {std::string("alpha\0beta", 10), IDs{1, 11}, IDs{1, 2, 3, 11}, {}},
        {std::string("\0gamma", 6), IDs{2, 3}, IDs{2, 3}, {2, 3}},
        {"\xFF\xFEgamma\xC0", IDs{2, 3}, IDs{2, 3}, {}},
        // An alphabetic combining mark: a term the tokenizer reads as no token at all.
        {"\xCD\x85", IDs{}, IDs{}, {}},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", IDs{9}, IDs{}, {9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto prefixes = FTSQuery::pattern(c.input, FTSQuery::Mode::allPrefixes);
        const auto any = FTSQuery::pattern(c.input, FTSQuery::Mode::anyTerm);
        // Stops here on a mismatch, since the expected lists below are dereferenced whenever a
        // pattern exists.
        ASSERT_EQ(prefixes.has_value(), c.allPrefixes.has_value());
        ASSERT_EQ(any.has_value(), c.anyTerm.has_value());
        if (prefixes) {
            const auto outcome = match(*prefixes);
            EXPECT_EQ(outcome.error, std::nullopt) << *prefixes;
            EXPECT_EQ(outcome.ids, *c.allPrefixes) << *prefixes;
        }
        if (any) {
            const auto outcome = match(*any);
            EXPECT_EQ(outcome.error, std::nullopt) << *any;
            EXPECT_EQ(outcome.ids, *c.anyTerm) << *any;
        }
        // LIKE is tried even when there is no MATCH pattern; this is how a lone "%", "_" or
        // backslash can still be found.
        const auto outcome = like(FTSQuery::likePattern(c.input));
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_EQ(outcome.ids, c.like) << FTSQuery::likePattern(c.input);
    }
}

TEST_F(FTSQuerySQLite, LongPastesNeverFailInTheEngine) {
    std::string paste;
    while (paste.size() < 120000) {
        paste += "alpha \"beta\" 50%_off \\ (gamma* ";
    }
    // Without the cap SQLite refuses the pattern outright.
    const Outcome uncapped = like("%" + paste + "%");
    // Proves that the paste really exceeds the engine's limit, so the checks below show the effect
    // of the cap. The assertion also guards the dereference that follows.
    ASSERT_TRUE(uncapped.error.has_value());
    EXPECT_NE(uncapped.error->find("LIKE or GLOB pattern too complex"), std::string::npos);

    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
        "\xF0\x9F\x91\xA6";
    std::string emoji;
    std::string zalgo = "z";
    // Two extremes for the cap: 2000 emoji of 25 bytes each, 50,000 bytes in all, and one letter
    // carrying 40,000 combining marks of two bytes each.
    for (int i = 0; i < 2000; ++i) {
        emoji += family;
    }
    for (int i = 0; i < 40000; ++i) {
        zalgo += "\xCC\x81";
    }
    for (const std::string *input : {&paste, &emoji, &zalgo}) {
        EXPECT_EQ(like(FTSQuery::likePattern(*input)).error, std::nullopt);
        for (const auto mode : {FTSQuery::Mode::allPrefixes, FTSQuery::Mode::anyTerm}) {
            // The emoji hold no letters or numbers and thus may yield no pattern, so the optional
            // is tested before use.
            if (const auto pattern = FTSQuery::pattern(*input, mode)) {
                EXPECT_EQ(match(*pattern).error, std::nullopt);
            }
        }
    }
    // The capped paste still finds what it says.
    const auto found = match(*FTSQuery::pattern(paste, FTSQuery::Mode::allPrefixes));
    // The distinct words are alpha, beta, 50, off and gamma. Row 11 has the first four but lacks
    // gamma, so no row satisfies them all.
    EXPECT_EQ(found.ids, IDs{});
    // Whole words match here: alpha in rows 1, 2 and 11, beta in 1, 3 and 11, gamma in 2 and 3,
    // and 50 and off in 8 and 11. Row 10 is missing because "alphabet" is a different word.
    EXPECT_EQ(match(*FTSQuery::pattern(paste, FTSQuery::Mode::anyTerm)).ids, (IDs{1, 2, 3, 8, 11}));
}

} // namespace fTSQuerySQLiteTests
} // namespace
} // namespace zorva::persistence
