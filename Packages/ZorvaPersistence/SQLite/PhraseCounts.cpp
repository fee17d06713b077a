#include "ZorvaPersistence/SQLite/PhraseCounts.hpp"

#include "ZorvaPersistence/SQLite/SQLiteError.hpp"

#include <sqlite3.h>

#include <new>

namespace zorva::persistence {
namespace {

int countRow(const Fts5ExtensionApi *, Fts5Context *, void *rows) {
    ++*static_cast<std::int64_t *>(rows);
    return SQLITE_OK;
}

// The figures of the whole query, read once, as bm25 reads them.
int start(const Fts5ExtensionApi *api, Fts5Context *fts, PhraseCounts &out) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) {
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    }
    out.rowCount = rows;
    out.tokenCount = tokens;
    const int phrases = api->xPhraseCount(fts);
    out.phraseRows.assign(static_cast<std::size_t>(phrases), 0);
    // A query of one phrase matches the very rows that phrase does: they are counted as they come.
    out.phraseRowsAreMatches = phrases == 1;
    for (int i = 0; rc == SQLITE_OK && i < phrases && !out.phraseRowsAreMatches; ++i) {
        rc = api->xQueryPhrase(fts, i, &out.phraseRows[static_cast<std::size_t>(i)], countRow);
    }
    out.started = rc == SQLITE_OK;
    return rc;
}

void phraseCounts(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context,
                  int count, sqlite3_value **values) {
    auto *out =
        count == 1
            ? static_cast<PhraseCounts *>(sqlite3_value_pointer(values[0], phraseCountsPointerType))
            : nullptr;
    if (out == nullptr) {
        sqlite3_result_error(context, "zorva_phrase_counts needs its collector", -1);
        return;
    }
    int rc = SQLITE_OK;
    try {
        if (!out->started) {
            rc = start(api, fts, *out);
        }
        if (rc == SQLITE_OK) {
            out->rowids.push_back(api->xRowid(fts));
            if (out->phraseRowsAreMatches) {
                ++out->phraseRows[0];
            }
        }
        for (std::size_t i = 0; rc == SQLITE_OK && i < out->phraseCount(); ++i) {
            // The positions of one phrase in this row: the instances bm25 counts for it.
            Fts5PhraseIter it;
            int column = 0;
            int offset = 0;
            std::int32_t instances = 0;
            rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
            for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
                ++instances;
            }
            out->instances.push_back(instances);
        }
    } catch (const std::bad_alloc &) {
        rc = SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    sqlite3_result_null(context);
}

} // namespace

void registerPhraseCounts(sqlite3 *db) {
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    // Without FTS5 there is nothing to rank: the connection serves everything else.
    if (api == nullptr || api->iVersion < 2) {
        return;
    }
    const int rc = api->xCreateFunction(api, "zorva_phrase_counts", nullptr, phraseCounts, nullptr);
    if (rc != SQLITE_OK) {
        throw SQLiteError::fromConnection(db, rc, "registering zorva_phrase_counts");
    }
}

} // namespace zorva::persistence
