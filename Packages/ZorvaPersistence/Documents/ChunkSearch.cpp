/*
 * Finds chunks by words, by substring or by id, and gives each hit its document's name and a score
 * where larger is better. A query is first ranked through the full-text table: without a document
 * filter a cheaper pass over the scores alone is tried, and the full ranked statement runs when
 * that pass gives up or a filter is present. If this finds nothing, certain queries go on to a
 * LIKE scan. The statements that return chunks share one column layout, because one row reader
 * serves them all.
 */
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <tuple>

namespace zorva::persistence {
namespace {

// Position 5 is the document name, so ChunkRecord::selectedColumns must fill positions 0 to 4; the
// ranked statement adds its score at 6. The score is a parameter because the other statements
// select none.
ChunkHit hitFromRow(const Row &row, double score) {
    return ChunkHit{ChunkRecord::fromRow(row, WithEmbedding::no), row.get<std::string>(5), score};
}

const std::string &bySeqSQL() {
    static const std::string sql = "SELECT " + std::string(ChunkRecord::selectedColumns) +
                                   ", document.name FROM chunk JOIN document ON document.id = "
                                   "chunk.documentID WHERE chunk.seq = ?";
    return sql;
}

// A match ranked on the full-text table alone.
struct Scored {
    double bm25;
    std::int64_t seq;
};

// The best `limit` of every match without a document filter, as rankedChunkMatchSQL orders them.
// Only the score is computed for every match, on the full-text table alone; the rows tied with
// or better than the limit-th score are then read and put in the statement's order. Absent when
// that would not give the statement's rows (too many ties, a match without its chunk): the
// caller runs the statement.
std::optional<std::vector<ChunkHit>> bestUnfiltered(Database &db, const std::string &pattern,
                                                    std::int64_t limit) {
    std::vector<Scored> scored;
    db.forEachRow("SELECT rowid, bm25(chunk_fts) FROM chunk_fts WHERE chunk_fts MATCH ?",
                  {pattern}, [&](const Row &row) {
                      scored.push_back(Scored{row.get<double>(1), row.get<std::int64_t>(0)});
                  });
    const auto byScore = [](const Scored &a, const Scored &b) { return a.bm25 < b.bm25; };
    // limit must be at least 1 here, which searchChunks ensures: with 0, kept - 1 below would wrap
    // around.
    const auto kept = static_cast<std::size_t>(limit);
    if (scored.size() > kept) {
        // Afterwards index kept - 1 holds the limit-th lowest bm25, and lower is better. Ties with
        // it are kept because the tie order needs columns not read yet: for limit 2 and scores -5,
        // -3, -3, -1, last is -3 and three rows stay.
        std::nth_element(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept - 1),
                         scored.end(), byScore);
        const double last = scored[kept - 1].bm25;
        scored.erase(std::partition(scored.begin(), scored.end(),
                                    [last](const Scored &s) { return s.bm25 <= last; }),
                     scored.end());
    }
    // Each row kept costs a lookup, so a large tie is left to the statement: with limit 10, 84
    // rows are still read here and 85 are not. The first test keeps the unsigned subtraction from
    // wrapping.
    if (scored.size() > kept && scored.size() - kept > kept + 64) {
        return std::nullopt;
    }
    struct Candidate {
        ChunkHit hit;
        std::int64_t seq;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(scored.size());
    for (const auto &match : scored) {
        auto hit = db.fetchOne(bySeqSQL(), {match.seq},
                               [&](const Row &row) { return hitFromRow(row, -match.bm25); });
        // The statement's joins drop such a match and let the next best one in. That one may
        // already be cut off above, so skipping the row here could return too few.
        if (!hit) {
            return std::nullopt;
        }
        candidates.push_back(Candidate{std::move(*hit), match.seq});
    }
    // Best score first (the statement orders on bm25, the negated score), then its tie order.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        // Negating the score gives bm25 back. seq is the full-text rowid and differs between
        // candidates, so no two compare equal and the unstable std::sort has one possible result.
        return std::forward_as_tuple(-a.hit.score, a.hit.chunk.documentID, a.hit.chunk.ordinal,
                                     a.seq) < std::forward_as_tuple(-b.hit.score,
                                                                    b.hit.chunk.documentID,
                                                                    b.hit.chunk.ordinal, b.seq);
    });
    std::vector<ChunkHit> hits;
    for (std::size_t i = 0; i < candidates.size() && i < kept; ++i) {
        hits.push_back(std::move(candidates[i].hit));
    }
    return hits;
}

const std::string &byIDSQL() {
    static const std::string sql = "SELECT " + std::string(ChunkRecord::selectedColumns) +
                                   ", document.name FROM chunk JOIN document ON document.id = "
                                   "chunk.documentID WHERE chunk.id = ?";
    return sql;
}

// " AND chunk.documentID IN (?, …)" for that many ids; nothing for none.
std::string documentFilter(std::size_t count) {
    std::string filter;
    for (std::size_t i = 0; i < count; ++i) {
        filter += i == 0 ? " AND chunk.documentID IN (?" : ",?";
    }
    return count > 0 ? filter + ")" : filter;
}

} // namespace

// The best rows are ranked on the score and their document position alone; only they are read
// in full, in the same order. `seq` states the order ties already take (the scan's rowid order).
std::string rankedChunkMatchSQL(std::size_t documentFilterCount) {
    // CROSS JOIN makes SQLite keep the written join order, so the few rows of top drive the
    // lookups in chunk and document. The outer ORDER BY is needed because a subquery's order does
    // not bind the outer result.
    return "SELECT " + std::string(ChunkRecord::selectedColumns) +
           ", document.name, top.score\n"
           "FROM (SELECT chunk.seq AS seq, bm25(chunk_fts) AS score, chunk.documentID AS "
           "documentID,\n"
           "             chunk.ordinal AS ordinal\n"
           "      FROM chunk_fts JOIN chunk ON chunk.seq = chunk_fts.rowid\n"
           "      JOIN document ON document.id = chunk.documentID\n"
           "      WHERE chunk_fts MATCH ?" +
           documentFilter(documentFilterCount) +
           " ORDER BY score, documentID, ordinal, seq LIMIT ?) AS top\n"
           "CROSS JOIN chunk CROSS JOIN document\n"
           "WHERE chunk.seq = top.seq AND document.id = chunk.documentID\n"
           "ORDER BY top.score, top.documentID, top.ordinal, top.seq";
}

std::vector<ChunkHit> searchChunks(const ZorvaStore &store, std::string_view query,
                                   std::int64_t limit,
                                   const std::optional<std::vector<std::string>> &documentIDs) {
    const std::string_view trimmed = core::text::trimmed(query);
    if (trimmed.empty() || limit <= 0) {
        return {};
    }
    return store.read([&](Database &db) -> std::vector<ChunkHit> {
        std::vector<std::string> filterIDs;
        if (documentIDs) {
            filterIDs = *documentIDs;
            std::sort(filterIDs.begin(), filterIDs.end());
            filterIDs.erase(std::unique(filterIDs.begin(), filterIDs.end()), filterIDs.end());
            // An empty list means no documents, an absent one means all. It has to end here, since
            // documentFilter(0) adds no restriction and the search would cover everything.
            if (filterIDs.empty()) {
                return {};
            }
        }
        // Binds values in placeholder order: pattern, ids, limit. The ranked statement and the
        // LIKE scan must both keep that order.
        const auto arguments = [&](const std::string &first) {
            std::vector<DatabaseValue> values;
            values.reserve(filterIDs.size() + 2);
            values.emplace_back(first);
            for (const auto &id : filterIDs) {
                values.emplace_back(id);
            }
            values.emplace_back(limit);
            return StatementArguments(std::move(values));
        };

        std::vector<ChunkHit> hits;
        if (const auto pattern = FTSQuery::pattern(trimmed, FTSQuery::Mode::anyTerm)) {
            try {
                // The test is on the optional, not on its contents: an empty vector is a valid
                // answer of no matches and does not run the statement again.
                if (auto best = documentIDs ? std::nullopt : bestUnfiltered(db, *pattern, limit)) {
                    hits = std::move(*best);
                } else {
                    db.forEachRow(rankedChunkMatchSQL(filterIDs.size()), arguments(*pattern),
                                  [&](const Row &row) {
                                      hits.push_back(hitFromRow(row, -row.get<double>(6)));
                                  });
                }
            } catch (const SQLiteError &) {
                // Rows may have arrived before the error; dropping them lets the scan below start
                // from nothing.
                hits.clear();
            }
        }
        if (hits.empty() && (FTSQuery::containsUnsegmentedScript(trimmed) ||
                             !FTSQuery::pattern(trimmed, FTSQuery::Mode::allPrefixes))) {
            // The escape character SQLite sees is one backslash, so likePattern has to escape with
            // the same one. With no score to rank by, rows come in document and ordinal order.
            const std::string sql = "SELECT " + std::string(ChunkRecord::selectedColumns) +
                                    ", document.name FROM chunk JOIN document ON document.id = "
                                    "chunk.documentID\nWHERE chunk.text LIKE ? ESCAPE '\\'" +
                                    documentFilter(filterIDs.size()) +
                                    " ORDER BY chunk.documentID, chunk.ordinal LIMIT ?";
            db.forEachRow(sql, arguments(FTSQuery::likePattern(trimmed)),
                          [&](const Row &row) { hits.push_back(hitFromRow(row, 0)); });
        }
        if (static_cast<std::int64_t>(hits.size()) > limit) {
            hits.resize(static_cast<std::size_t>(limit));
        }
        return hits;
    });
}

std::vector<ChunkHit> chunksWithIDs(const ZorvaStore &store, const std::vector<std::string> &ids) {
    return store.read([&](Database &db) {
        std::vector<ChunkHit> hits;
        // One lookup per id keeps the caller's order and its repeats: b, a, b gives three hits if
        // both exist.
        for (const auto &id : ids) {
            if (auto hit = db.fetchOne(byIDSQL(), {id},
                                       [](const Row &row) { return hitFromRow(row, 0); })) {
                hits.push_back(std::move(*hit));
            }
        }
        return hits;
    });
}

} // namespace zorva::persistence
