// What a user types into a search field: its terms, the MATCH pattern run against a real FTS5
// table with the store's tokenizer (no input may make an operator or a syntax error), the LIKE
// pattern within SQLite's pattern limit, and a snippet around the first match.
#include "ZorvaPersistence/Support/FTSQuery.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace query = zorva::persistence::FTSQuery;

namespace {

// SQLite's default LIKE pattern limit.
constexpr std::size_t likeLimit = 50'000;

sqlite3 *database() {
    static sqlite3 *db = [] {
        sqlite3 *opened = nullptr;
        if (sqlite3_open(":memory:", &opened) != SQLITE_OK ||
            sqlite3_exec(opened,
                         "CREATE VIRTUAL TABLE doc USING fts5(text, tokenize = \"unicode61 "
                         "remove_diacritics 2\"); INSERT INTO doc(text) VALUES ('alpha beta'), "
                         "('near and or not'), ('caf\xC3\xA9 50% off_sale')",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            __builtin_trap();
        }
        return opened;
    }();
    return db;
}

// Whether SQLite runs the statement with the one bound text to its end.
bool runs(const char *sql, const std::string &text) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database(), sql, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    int status = SQLITE_ROW;
    while (status == SQLITE_ROW) {
        status = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto limit = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    const auto radius = input.ConsumeIntegralInRange<std::size_t>(0, 100);
    const auto mode = input.ConsumeBool() ? query::Mode::allPrefixes : query::Mode::anyTerm;
    const std::string typed = input.ConsumeRandomLengthString();
    const std::string text = input.ConsumeRemainingBytesAsString();

    const auto capped = query::capped(typed);
    if (capped.size() > query::maxQueryBytes) {
        __builtin_trap();
    }
    if (query::terms(capped, limit).size() > limit) {
        __builtin_trap();
    }
    (void)query::containsUnsegmentedScript(capped);
    if (const auto pattern = query::pattern(capped, mode)) {
        if (!runs("SELECT rowid FROM doc WHERE doc MATCH ?1", *pattern)) {
            __builtin_trap();
        }
    }
    const auto like = query::likePattern(capped);
    if (like.size() >= likeLimit ||
        !runs("SELECT rowid FROM doc WHERE text LIKE ?1 ESCAPE '\\'", like)) {
        __builtin_trap();
    }
    (void)query::snippet(text, typed, radius);
    return 0;
}
