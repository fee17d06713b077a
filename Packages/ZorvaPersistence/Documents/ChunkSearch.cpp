#include "ZorvaPersistence/Documents/ChunkSearch.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>

namespace zorva::persistence {
namespace {

ChunkHit hitFromRow(const Row &row, double score) {
    return ChunkHit{ChunkRecord::fromRow(row, WithEmbedding::no), row.get<std::string>(5), score};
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
            if (filterIDs.empty()) {
                return {};
            }
        }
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
            const std::string sql = rankedChunkMatchSQL(filterIDs.size());
            try {
                db.forEachRow(sql, arguments(*pattern), [&](const Row &row) {
                    hits.push_back(hitFromRow(row, -row.get<double>(6)));
                });
            } catch (const SQLiteError &) {
                hits.clear();
            }
        }
        if (hits.empty() && (FTSQuery::containsUnsegmentedScript(trimmed) ||
                             !FTSQuery::pattern(trimmed, FTSQuery::Mode::allPrefixes))) {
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
