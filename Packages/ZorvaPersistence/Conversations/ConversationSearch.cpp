#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/SQLite/PhraseCounts.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace zorva::persistence {
namespace {

using MessageHit = RankedMessageHit;

struct Candidates {
    std::vector<std::string> titles;
    std::vector<MessageHit> messages;
};

constexpr std::string_view ftsTitleSQL =
    "SELECT c.id FROM conversation_fts JOIN conversation c ON c.seq = conversation_fts.rowid\n"
    "WHERE conversation_fts MATCH ? ORDER BY bm25(conversation_fts), c.updatedAt DESC LIMIT 200";
constexpr std::string_view likeTitleSQL =
    "SELECT id FROM conversation WHERE title LIKE ? ESCAPE '\\' ORDER BY updatedAt DESC LIMIT 200";
constexpr std::string_view likeMessageSQL =
    "SELECT conversationID, id, text FROM message WHERE text LIKE ? ESCAPE '\\' AND status <> "
    "'streaming'\nORDER BY createdAt DESC LIMIT 500";

std::optional<Candidates> fullTextCandidates(Database &db, const std::string &pattern) {
    Candidates out;
    try {
        out.titles = db.fetchColumn<std::string>(ftsTitleSQL, {pattern});
        out.messages = rankedMessageMatches(db, pattern);
    } catch (const SQLiteError &) {
        return std::nullopt;
    }
    if (out.titles.empty() && out.messages.empty()) {
        return std::nullopt;
    }
    return out;
}

Candidates substringCandidates(Database &db, std::string_view query) {
    const std::string like = FTSQuery::likePattern(query);
    Candidates out;
    out.titles = db.fetchColumn<std::string>(likeTitleSQL, {like});
    db.forEachRow(likeMessageSQL, {like}, [&](const Row &row) {
        out.messages.push_back({row.get<std::string>(0), row.get<std::string>(1),
                                FTSQuery::snippet(row.get<std::string>(2), query, 48)});
    });
    return out;
}

struct Entry {
    std::optional<std::string> messageID;
    std::string snippet;
    bool matchedTitle = false;
};

constexpr std::size_t rankedMessageLimit = 500;

constexpr std::string_view phraseCountsSQL =
    "SELECT zorva_phrase_counts(message_fts, ?2) FROM message_fts WHERE message_fts MATCH ?1";
constexpr std::string_view docsizeSQL =
    "SELECT id, sz FROM message_fts_docsize WHERE id >= ? ORDER BY id";
constexpr std::string_view messageSQL =
    "SELECT m.seq, m.createdAt, m.conversationID, m.id\n"
    "FROM json_each(?) AS j JOIN message m ON m.seq = CAST(j.value AS INTEGER)";
constexpr std::string_view snippetSQL =
    "WITH top(seq) AS MATERIALIZED (SELECT CAST(value AS INTEGER) FROM json_each(?2))\n"
    "SELECT message_fts.rowid, snippet(message_fts, 0, '', '', '…', 16)\n"
    "FROM message_fts CROSS JOIN top WHERE message_fts MATCH ?1 AND top.seq = message_fts.rowid";

// The rows of a "WHERE key >= ? ORDER BY key" statement (key first) for ascending keys: steps
// through to near keys and seeks far ones, so both dense and sparse key sets read quickly.
class AscendingRows {
public:
    AscendingRows(Database &db, std::string_view sql)
        : m_statement(db, sql) {}

    // Moves to the row under `key`, false when there is none; keys never decrease from one call
    // to the next.
    bool find(std::int64_t key) {
        if (!m_started || (m_valid && key - m_key > maximumSteps)) {
            seek(key);
        }
        while (m_valid && m_key < key) {
            if (key - m_key > maximumSteps) {
                seek(key);
            } else {
                advance();
            }
        }
        return m_valid && m_key == key;
    }
    // The current row's statement, for reading its columns.
    [[nodiscard]] sqlite3_stmt *handle() const { return m_statement.handle(); }

private:
    static constexpr std::int64_t maximumSteps = 32;

    void seek(std::int64_t key) {
        m_started = true;
        m_statement.bind({key});
        advance();
    }
    void advance() {
        m_valid = m_statement.step();
        if (m_valid) {
            m_key = sqlite3_column_int64(m_statement.handle(), 0);
        }
    }

    Statement m_statement;
    bool m_started = false;
    bool m_valid = false;
    std::int64_t m_key = 0;
};

SQLiteError damagedIndex(std::string_view what) {
    return SQLiteError(SQLITE_CORRUPT_VTAB, std::string(what));
}

// A row's token count as FTS5 reads it from its size record: one varint per column (the
// message table's index has one column), filling the record exactly.
int documentLength(sqlite3_stmt *row) {
    const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(row, 1));
    const int size = sqlite3_column_bytes(row, 1);
    std::uint64_t value = 0;
    int at = 0;
    for (; at < size && at < 8; ++at) {
        value = (value << 7) | (bytes[at] & 0x7FU);
        if ((bytes[at] & 0x80U) == 0) {
            break;
        }
    }
    if (at == 8 && at < size) {
        value = (value << 8) | bytes[at];
    }
    if (size == 0 || at + 1 != size) {
        throw damagedIndex("a full-text size record does not read");
    }
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// bm25 with FTS5's constants and its arithmetic, step for step, so that each score is the very
// double the built-in function returns.
class BM25 {
public:
    explicit BM25(const PhraseCounts &counts)
        : m_averageLength(static_cast<double>(counts.tokenCount) /
                          static_cast<double>(counts.rowCount)) {
        for (const auto rows : counts.phraseRows) {
            double idf = std::log((static_cast<double>(counts.rowCount - rows) + 0.5) /
                                  (static_cast<double>(rows) + 0.5));
            if (idf <= 0.0) {
                idf = 1e-6;
            }
            m_idf.push_back(idf);
        }
    }

    [[nodiscard]] double score(const std::int32_t *instances, int length) const {
        const double k1 = 1.2;
        const double b = 0.75;
        const double d = static_cast<double>(length);
        double score = 0.0;
        for (std::size_t i = 0; i < m_idf.size(); ++i) {
            const double frequency = static_cast<double>(instances[i]);
            score += m_idf[i] * ((frequency * (k1 + 1.0)) /
                                 (frequency + k1 * (1 - b + b * d / m_averageLength)));
        }
        return -1.0 * score;
    }

private:
    double m_averageLength;
    std::vector<double> m_idf;
};

// A JSON array of the numbers, for json_each.
std::string jsonList(const std::vector<std::int64_t> &values) {
    std::string out = "[";
    for (const auto value : values) {
        if (out.size() > 1) {
            out += ',';
        }
        out += core::numbers::decimal(value);
    }
    out += ']';
    return out;
}

struct Ranked {
    double score = 0;
    std::int64_t seq = 0;
    double createdAt = 0;
    std::string conversationID;
    std::string messageID;
};

// The best 500 scored rows that have a message row, in the statement's order. The time is read
// only for the rows that score best and, at the cut, every row of the same score, since the time
// decides among those.
std::vector<Ranked> bestRows(Database &db, std::vector<std::pair<double, std::int64_t>> scored) {
    const auto byScore = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::size_t wanted = rankedMessageLimit;
    while (true) {
        const std::size_t cut = std::min(wanted, scored.size());
        std::vector<std::pair<double, std::int64_t>> candidates;
        if (cut > 0) {
            std::nth_element(scored.begin(), scored.begin() + std::ptrdiff_t(cut - 1), scored.end(),
                             byScore);
            const double threshold = scored[cut - 1].first;
            for (const auto &entry : scored) {
                if (entry.first <= threshold) {
                    candidates.push_back(entry);
                }
            }
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto &a, const auto &b) { return a.second < b.second; });
        std::unordered_map<std::int64_t, double> scores;
        std::vector<std::int64_t> seqs;
        for (const auto &[score, seq] : candidates) {
            scores.emplace(seq, score);
            seqs.push_back(seq);
        }
        std::vector<Ranked> out;
        db.forEachRow(messageSQL, {jsonList(seqs)}, [&](const Row &row) {
            const auto seq = row.get<std::int64_t>(0);
            out.push_back({scores.at(seq), seq, row.get<double>(1), row.get<std::string>(2),
                           row.get<std::string>(3)});
        });
        // A full-text row without its message drops out of the join: look further.
        if (out.size() >= rankedMessageLimit || candidates.size() == scored.size()) {
            std::sort(out.begin(), out.end(), [](const Ranked &a, const Ranked &b) {
                if (a.score != b.score) {
                    return a.score < b.score;
                }
                if (a.createdAt != b.createdAt) {
                    return a.createdAt > b.createdAt;
                }
                return a.seq < b.seq;
            });
            if (out.size() > rankedMessageLimit) {
                out.resize(rankedMessageLimit);
            }
            return out;
        }
        wanted = candidates.size() + (rankedMessageLimit - out.size());
    }
}

} // namespace

// FTS5's bm25 reads each row's length through one lookup per row and the statement would join
// every match to its message for the time: most of the cost of a common word. Here the phrase
// counts come from one pass, the lengths from one ordered read of the size records, the time
// only for the rows that can make the cut, and snippets only for those kept, from one more pass.
// Ties on score and time keep the scan's order (ascending rowid), as the sorter does.
std::vector<RankedMessageHit> rankedMessageMatches(Database &db, const std::string &pattern) {
    PhraseCounts counts;
    db.withStatement(phraseCountsSQL, {pattern, DatabaseValue()}, [&](Statement &statement) {
        sqlite3_bind_pointer(statement.handle(), 2, &counts, phraseCountsPointerType, nullptr);
        while (statement.step()) {
        }
        sqlite3_bind_null(statement.handle(), 2);
    });
    if (counts.rowids.empty()) {
        return {};
    }

    std::vector<std::size_t> order(counts.rowids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!std::is_sorted(counts.rowids.begin(), counts.rowids.end())) {
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return counts.rowids[a] < counts.rowids[b];
        });
    }
    const BM25 bm25(counts);
    std::vector<std::pair<double, std::int64_t>> scored;
    scored.reserve(order.size());
    AscendingRows sizes(db, docsizeSQL);
    for (const auto index : order) {
        const auto seq = counts.rowids[index];
        if (!sizes.find(seq)) {
            throw damagedIndex("a full-text row has no size record");
        }
        scored.emplace_back(bm25.score(counts.instances.data() + index * counts.phraseCount(),
                                       documentLength(sizes.handle())),
                            seq);
    }

    const auto best = bestRows(db, std::move(scored));
    std::vector<std::int64_t> kept;
    for (const auto &row : best) {
        kept.push_back(row.seq);
    }
    std::unordered_map<std::int64_t, std::string> snippets;
    db.forEachRow(snippetSQL, {pattern, jsonList(kept)}, [&](const Row &row) {
        snippets.emplace(row.get<std::int64_t>(0),
                         row.get<std::optional<std::string>>(1).value_or(""));
    });
    std::vector<RankedMessageHit> out;
    out.reserve(best.size());
    for (const auto &row : best) {
        if (const auto snippet = snippets.find(row.seq); snippet != snippets.end()) {
            out.push_back({row.conversationID, row.messageID, std::move(snippet->second)});
        }
    }
    return out;
}

std::vector<ConversationSearchHit> searchConversations(const ZorvaStore &store,
                                                       std::string_view query,
                                                       IncludeArchived includeArchived,
                                                       std::int64_t limit) {
    const std::string_view trimmed = core::text::trimmed(query);
    if (trimmed.empty() || limit <= 0) {
        return {};
    }
    return store.read([&](Database &db) {
        std::optional<Candidates> candidates;
        const auto pattern = FTSQuery::pattern(trimmed, FTSQuery::Mode::allPrefixes);
        if (pattern && !FTSQuery::containsUnsegmentedScript(trimmed)) {
            candidates = fullTextCandidates(db, *pattern);
        }
        if (!candidates) {
            candidates = substringCandidates(db, trimmed);
        }

        std::map<std::string, Entry> entries;
        std::vector<std::string> order;
        for (const auto &id : candidates->titles) {
            if (entries.try_emplace(id, Entry{std::nullopt, "", true}).second) {
                order.push_back(id);
            }
        }
        for (auto &hit : candidates->messages) {
            auto [it, inserted] = entries.try_emplace(hit.conversationID);
            if (inserted) {
                it->second = Entry{hit.messageID, std::move(hit.snippet), false};
                order.push_back(hit.conversationID);
            } else if (!it->second.messageID) {
                it->second.messageID = hit.messageID;
                it->second.snippet = std::move(hit.snippet);
            }
        }

        std::vector<ConversationSearchHit> hits;
        for (const auto &id : order) {
            if (static_cast<std::int64_t>(hits.size()) >= limit) {
                break;
            }
            std::optional<ConversationRecord> row;
            try {
                row = records::find<ConversationRecord>(db, id);
            } catch (const core::DecodingError &) {
                // A row that no longer reads is skipped like a deleted one.
            }
            if (!row || (row->archived && includeArchived == IncludeArchived::no)) {
                continue;
            }
            const Entry &entry = entries.at(id);
            ConversationSearchHit hit;
            hit.snippet = entry.messageID ? entry.snippet : row->title;
            hit.conversation = std::move(*row);
            hit.messageID = entry.messageID;
            hit.matchedTitle = entry.matchedTitle;
            hits.push_back(std::move(hit));
        }
        return hits;
    });
}

} // namespace zorva::persistence
