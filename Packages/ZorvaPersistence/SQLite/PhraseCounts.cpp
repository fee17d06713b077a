/*
 * Registers an FTS5 auxiliary function that fills a caller's PhraseCounts while a full-text query
 * runs: the table's totals, the matching rows and how often each phrase occurs in each. The first
 * call reads the totals and picks one of two ways. Either it reads each phrase's rows on its own
 * and intersects the lists, which leaves later calls nothing to do, or every call appends the row
 * it is on. The flags started and rowByRow in the collector carry that choice from row to row, and
 * the SQL result itself is NULL.
 */
#include "ZorvaPersistence/SQLite/PhraseCounts.hpp"

#include "ZorvaPersistence/SQLite/SQLiteError.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <numeric>

namespace zorva::persistence {
namespace {

// Callback of xQueryPhrase, run for each row that holds the phrase. The context it gets is that of
// a query for this one phrase, hence phrase index 0.
int collectRow(const Fts5ExtensionApi *api, Fts5Context *fts, void *out) {
    auto &rows = *static_cast<PhraseRows *>(out);
    Fts5PhraseIter it;
    int column = 0;
    int offset = 0;
    std::int32_t instances = 0;
    int rc = api->xPhraseFirst(fts, 0, &it, &column, &offset);
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
        ++instances;
    }
    if (rc == SQLITE_OK) {
        // An exception must not pass through SQLite's C frames, so it becomes a result code, which
        // also ends the phrase query.
        try {
            rows.rowids.push_back(api->xRowid(fts));
            rows.instances.push_back(instances);
        } catch (const std::bad_alloc &) {
            rc = SQLITE_NOMEM;
        }
    }
    return rc;
}

// Rows in ascending rowid order, as the matches of the whole query come.
void sortByRowid(PhraseRows &rows) {
    // intersectPhrases searches these lists with lower_bound, which needs them ascending.
    if (std::is_sorted(rows.rowids.begin(), rows.rowids.end())) {
        return;
    }
    // Sorts positions so that both vectors move together: rowids 7, 3 with instances 2, 5 give the
    // order 1, 0 and then 3, 7 with 5, 2.
    std::vector<std::size_t> order(rows.rowids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return rows.rowids[a] < rows.rowids[b]; });
    PhraseRows sorted;
    sorted.rowids.reserve(order.size());
    sorted.instances.reserve(order.size());
    for (const auto i : order) {
        sorted.rowids.push_back(rows.rowids[i]);
        sorted.instances.push_back(rows.instances[i]);
    }
    rows = std::move(sorted);
}

int countRow(const Fts5ExtensionApi *, Fts5Context *, void *out) {
    ++*static_cast<std::int64_t *>(out);
    return SQLITE_OK;
}

// Appends the current row of the whole query with its instances of each phrase.
int appendRow(const Fts5ExtensionApi *api, Fts5Context *fts, PhraseCounts &out) {
    out.rowids.push_back(api->xRowid(fts));
    for (std::size_t i = 0; i < out.phraseCount(); ++i) {
        Fts5PhraseIter it;
        int column = 0;
        int offset = 0;
        std::int32_t instances = 0;
        const int rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
        if (rc != SQLITE_OK) {
            return rc;
        }
        for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
            ++instances;
        }
        // One entry per phrase, in phrase order, follows for each rowid, so the count of phrase i
        // in row r lies at r * phraseCount() + i. intersectPhrases builds the same layout.
        out.instances.push_back(instances);
    }
    return SQLITE_OK;
}

// The phrases' row counts, known or counted, and whether matching row by row reads less than
// reading the rows of the phrases not known: a row of the whole query costs about as much as
// this many rows of one phrase.
int decideRowByRow(const Fts5ExtensionApi *api, Fts5Context *fts, PhraseCounts &out) {
    constexpr std::int64_t phraseRowsPerMatch = 16;
    const std::size_t phrases = out.phrases.size();
    std::vector<std::int64_t> rows(phrases, -1);
    std::int64_t toRead = 0;
    for (std::size_t i = 0; i < phrases; ++i) {
        // Rows already at hand count towards the smallest phrase but cost no further reading.
        if (out.phrases[i]) {
            rows[i] = static_cast<std::int64_t>(out.phrases[i]->rowids.size());
            continue;
        }
        // A negative count stands for not known, and the phrase is then counted through countRow.
        if (out.knownRowCounts.size() == phrases && out.knownRowCounts[i] >= 0) {
            rows[i] = out.knownRowCounts[i];
        } else {
            std::int64_t counted = 0;
            const int rc = api->xQueryPhrase(fts, static_cast<int>(i), &counted, countRow);
            if (rc != SQLITE_OK) {
                return rc;
            }
            rows[i] = counted;
        }
        toRead += rows[i];
    }
    // A row that holds every phrase is also among the rows of the rarest one, so the smallest
    // count bounds the matches. With 10 and 500 rows, both unread, 160 is below 510 and rows are
    // matched one by one; with 100 and 500, 1600 is not below 600 and the phrases are read whole.
    const auto smallest = *std::min_element(rows.begin(), rows.end());
    if (smallest * phraseRowsPerMatch < toRead) {
        out.rowByRow = true;
        // Filled here because intersectPhrases, which sets it otherwise, does not run in this
        // mode.
        out.phraseRows = std::move(rows);
    }
    return SQLITE_OK;
}

// Everything, read once, as bm25 reads it: the totals, then each phrase on its own, or the
// row counts of the phrases for matching row by row.
int collect(const Fts5ExtensionApi *api, Fts5Context *fts, PhraseCounts &out) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) {
        // Column -1 asks for the tokens of all columns together.
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    }
    out.rowCount = rows;
    out.tokenCount = tokens;
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    // Known rows only where they line up with the query's phrases.
    const bool useKnown = out.known.size() == phrases;
    // A null entry marks a phrase whose rows are still to be read.
    out.phrases.assign(phrases, nullptr);
    for (std::size_t i = 0; useKnown && i < phrases; ++i) {
        out.phrases[i] = out.known[i];
    }
    if (rc == SQLITE_OK && out.mayMatchRowByRow && phrases > 1) {
        rc = decideRowByRow(api, fts, out);
    }
    if (rc == SQLITE_OK && out.rowByRow) {
        // This call already stands on the first matching row, so it has to append that row itself.
        out.rowids.clear();
        out.instances.clear();
        out.started = true;
        return appendRow(api, fts, out);
    }
    for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        if (out.phrases[i]) {
            continue;
        }
        auto read = std::make_shared<PhraseRows>();
        // The known count only sizes the buffers; a wrong one does not change the result.
        if (out.knownRowCounts.size() == phrases && out.knownRowCounts[i] > 0) {
            read->rowids.reserve(static_cast<std::size_t>(out.knownRowCounts[i]));
            read->instances.reserve(static_cast<std::size_t>(out.knownRowCounts[i]));
        }
        rc = api->xQueryPhrase(fts, static_cast<int>(i), read.get(), collectRow);
        sortByRowid(*read);
        out.phrases[i] = std::move(read);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    intersectPhrases(out);
    out.started = true;
    return SQLITE_OK;
}

void phraseCounts(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context,
                  int count, sqlite3_value **values) {
    // sqlite3_value_pointer gives null unless the argument was bound as a pointer under the same
    // type name, so an ordinary SQL value ends in the error below.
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
            rc = collect(api, fts, *out);
        } else if (out->rowByRow) {
            rc = appendRow(api, fts, *out);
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

// Every entry of phrases must be set and ascending by rowid. The outputs are rebuilt from scratch,
// so calling it again does not add rows twice.
void intersectPhrases(PhraseCounts &counts) {
    const auto &phrases = counts.phrases;
    counts.phraseRows.clear();
    counts.rowids.clear();
    counts.instances.clear();
    for (const auto &phrase : phrases) {
        counts.phraseRows.push_back(static_cast<std::int64_t>(phrase->rowids.size()));
    }
    if (phrases.size() == 1) {
        counts.rowids = phrases[0]->rowids;
        counts.instances = phrases[0]->instances;
        return;
    }
    if (phrases.empty()) {
        return;
    }
    // The result cannot be longer than the shortest list, so walking that one takes the fewest
    // searches.
    std::size_t smallest = 0;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (phrases[i]->rowids.size() < phrases[smallest]->rowids.size()) {
            smallest = i;
        }
    }
    std::vector<std::size_t> at(phrases.size(), 0);
    const std::size_t count = phrases.size();
    for (const auto rowid : phrases[smallest]->rowids) {
        bool everywhere = true;
        for (std::size_t i = 0; i < count && everywhere; ++i) {
            const auto &ids = phrases[i]->rowids;
            // Rowids come in ascending order, so each search resumes where the last one stopped.
            // For the lists 2, 5, 9 and 5, 9, 12, 20, rowid 2 finds 5 in the second list and is
            // dropped, then 5 and 9 match at positions 0 and 1.
            at[i] = static_cast<std::size_t>(
                std::lower_bound(ids.begin() + std::ptrdiff_t(at[i]), ids.end(), rowid) -
                ids.begin());
            everywhere = at[i] < ids.size() && ids[at[i]] == rowid;
        }
        if (!everywhere) {
            continue;
        }
        counts.rowids.push_back(rowid);
        for (std::size_t i = 0; i < count; ++i) {
            counts.instances.push_back(phrases[i]->instances[at[i]]);
        }
    }
}

void registerPhraseCounts(sqlite3 *db) {
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        // FTS5 hands out its API by writing through this bound pointer when the statement runs. If
        // fts5() does not exist, preparing fails and api stays null.
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(statement);
    }
    // Finalizing a null statement does nothing, so this also covers a failed prepare.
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
