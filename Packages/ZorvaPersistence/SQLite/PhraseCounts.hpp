#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;

namespace zorva::persistence {

// One phrase's rows (ascending rowid) with its instances in each.
struct PhraseRows {
    std::vector<std::int64_t> rowids;
    std::vector<std::int32_t> instances;
};

// What bm25 reads of an FTS5 query of phrases joined by AND, gathered by the auxiliary function
// `zorva_phrase_counts(<table>, ?)`, whose second argument is a PhraseCounts bound with
// sqlite3_bind_pointer under `phraseCountsPointerType`: the table's row and token totals, the
// rows holding each phrase on its own, and each matching row (ascending rowid) with its
// instances of each phrase. All of it is read on the function's first call, phrase by phrase
// inside FTS5, so the statement needs only its first row ("... MATCH ? ORDER BY rowid", stopped
// after one row unless `rowByRow`, below); a query that
// matches nothing never calls it and leaves the collector empty. A phrase whose rows the caller
// already holds (`known`, one entry per phrase, null where unknown) is not read again.
//
// With `mayMatchRowByRow` (a query of several phrases), the phrases' row counts are read first
// (or taken from `knownRowCounts`, -1 where unknown); when the smallest is small next to the rows
// still to be read, the matching rows are taken one by one as the statement steps through them
// (`rowByRow`: the caller steps it to its end) and the phrases not known keep no rows of their
// own. Then a common word joined with rare ones costs a count of its rows, not their reading.
struct PhraseCounts {
    std::vector<std::shared_ptr<const PhraseRows>> known;
    std::vector<std::int64_t> knownRowCounts;
    bool mayMatchRowByRow = false;

    bool started = false;
    bool rowByRow = false;
    std::int64_t rowCount = 0;
    std::int64_t tokenCount = 0;
    std::vector<std::int64_t> phraseRows;
    std::vector<std::int64_t> rowids;
    std::vector<std::int32_t> instances;                    // phraseRows.size() per row
    std::vector<std::shared_ptr<const PhraseRows>> phrases; // each phrase's own rows, or null

    [[nodiscard]] std::size_t phraseCount() const { return phraseRows.size(); }
};

// Fills `phraseRows`, `rowids` and `instances` of the counts from their `phrases`: the rows that
// every phrase holds.
void intersectPhrases(PhraseCounts &counts);

inline constexpr const char *phraseCountsPointerType = "zorva-phrase-counts";

// Adds the auxiliary function to the connection's FTS5, once per connection; nothing when the
// library has no FTS5.
void registerPhraseCounts(sqlite3 *db);

} // namespace zorva::persistence
