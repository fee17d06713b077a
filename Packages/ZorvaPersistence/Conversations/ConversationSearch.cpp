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
#include <optional>
#include <unordered_map>

namespace zorva::persistence {
namespace {

constexpr std::size_t rankedMessageLimit = 500;

constexpr std::string_view phraseCountsSQL =
    "SELECT zorva_phrase_counts(message_fts, ?2) FROM message_fts WHERE message_fts MATCH ?1 "
    "ORDER BY rowid";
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

constexpr std::string_view allDocsizeSQL = "SELECT id, sz FROM message_fts_docsize ORDER BY id";
// Any order: the planner may read a covering index, far smaller than the table.
constexpr std::string_view allTimesSQL = "SELECT seq, createdAt FROM message";

// A value per row, from one read of a whole table, indexed by rowid.
template <class T>
struct RowTable {
    std::vector<std::optional<T>> values;

    [[nodiscard]] std::optional<T> at(std::int64_t rowid) const {
        if (rowid < 0 || static_cast<std::size_t>(rowid) >= values.size()) {
            return std::nullopt;
        }
        return values[static_cast<std::size_t>(rowid)];
    }
};

// Reads `sql` (rowid first, then what `value` makes of the row) into a table; absent when the
// rowids run far past the row count, which would make the table mostly holes.
template <class T, class Value>
std::optional<RowTable<T>> readRowTable(Database &db, std::string_view sql, std::int64_t rowCount,
                                        Value value) {
    const std::int64_t largest = 2 * rowCount + 1024;
    RowTable<T> out;
    out.values.reserve(static_cast<std::size_t>(rowCount) + 1);
    bool dense = true;
    db.withStatement(sql, {}, [&](Statement &statement) {
        while (dense && statement.step()) {
            const auto id = sqlite3_column_int64(statement.handle(), 0);
            if (id < 0 || id > largest) {
                dense = false;
                break;
            }
            if (static_cast<std::size_t>(id) >= out.values.size()) {
                out.values.resize(static_cast<std::size_t>(id) + 1);
            }
            out.values[static_cast<std::size_t>(id)] = value(statement.handle());
        }
    });
    if (!dense) {
        return std::nullopt;
    }
    return out;
}

// A scored row with its time, before it is kept.
struct Timed {
    double score = 0;
    std::int64_t seq = 0;
    double createdAt = 0;
};

// Buffers the ranking reuses from one query to the next on a connection: a fresh large buffer
// costs a page fault for each of its pages, every time.
struct RankingScratch {
    std::vector<std::pair<double, std::int64_t>> scored; // score, rowid
    std::vector<std::pair<double, std::int64_t>> candidates;
    std::vector<Timed> timed;
    std::vector<std::int64_t> rowids;
    std::vector<std::int32_t> instances;

    // Makes room for a query that matches every one of `rows` rows, touching the memory now.
    void makeRoom(std::size_t rows) {
        const auto touched = [rows](auto &buffer) {
            if (buffer.capacity() < rows) {
                buffer.resize(rows);
                buffer.clear();
            }
        };
        touched(scored);
        touched(rowids);
        touched(instances);
    }
};

// What the ranking keeps with a connection between queries while the database stays as it was
// (its change stamp): the index totals, the rows of the phrases read lately, every phrase's row
// count, and, once a query needed a good share of them, every row's length and every message's
// time.
struct SearchCache {
    struct Phrase {
        std::shared_ptr<const PhraseRows> rows;
        std::uint64_t used = 0;
    };
    // Phrase rows kept at most, all phrases together (12 bytes each).
    static constexpr std::size_t heldRowsLimit = 1'000'000;
    // Phrases with fewer rows read quickly again.
    static constexpr std::size_t smallestKeptPhrase = 256;

    std::optional<Database::ChangeStamp> stamp;
    std::optional<std::pair<std::int64_t, std::int64_t>> totals; // rows, tokens
    std::unordered_map<std::string, Phrase> phrases;
    // How many rows hold each phrase read since, kept or not.
    std::unordered_map<std::string, std::int64_t> rowCounts;
    std::size_t heldRows = 0;
    std::uint64_t clock = 0;
    // Absent until made; a table made absent (sparse rowids) is not tried again.
    std::optional<std::optional<RowTable<std::int32_t>>> lengths;
    std::optional<std::optional<RowTable<double>>> times;

    [[nodiscard]] std::shared_ptr<const PhraseRows> phrase(const std::string &key) {
        const auto found = phrases.find(key);
        if (found == phrases.end()) {
            return nullptr;
        }
        found->second.used = ++clock;
        return found->second.rows;
    }

    void keep(const std::string &key, std::shared_ptr<const PhraseRows> rows) {
        const std::size_t size = rows->rowids.size();
        if (size < smallestKeptPhrase || size > heldRowsLimit || phrases.contains(key)) {
            return;
        }
        while (heldRows + size > heldRowsLimit) {
            const auto oldest =
                std::min_element(phrases.begin(), phrases.end(), [](const auto &a, const auto &b) {
                    return a.second.used < b.second.used;
                });
            heldRows -= oldest->second.rows->rowids.size();
            phrases.erase(oldest);
        }
        heldRows += size;
        phrases.emplace(key, Phrase{std::move(rows), ++clock});
    }
};

// The connection's cache, emptied when the database changed; null outside a transaction, where
// the stamp and the reads could see different states.
SearchCache *searchCache(Database &db) {
    if (!db.isInsideTransaction()) {
        return nullptr;
    }
    auto &cache = db.connectionState<SearchCache>();
    const auto stamp = db.changeStamp();
    if (cache.stamp != stamp) {
        cache = SearchCache();
        cache.stamp = stamp;
    }
    return &cache;
}

// Every row's length and every message's time, read together by the first query of a state
// that needs either for a good share of the rows: each read costs about as much as one large
// query, so a state pays once for both rather than twice. The ranking's buffers get their room
// for all rows then too.
void readRowTables(SearchCache &cache, Database &db, std::int64_t rowCount) {
    db.connectionState<RankingScratch>().makeRoom(static_cast<std::size_t>(rowCount));
    if (!cache.lengths) {
        cache.lengths = readRowTable<std::int32_t>(db, allDocsizeSQL, rowCount, documentLength);
    }
    if (!cache.times) {
        cache.times = readRowTable<double>(db, allTimesSQL, rowCount, [](sqlite3_stmt *row) {
            return sqlite3_column_double(row, 1);
        });
    }
}

// The rows' lengths, or null when reading them all is not worth it for this query (it matches
// less than an eighth of the rows) or their rowids are sparse.
const RowTable<std::int32_t> *documentLengths(SearchCache *cache, Database &db,
                                              const PhraseCounts &counts) {
    if (cache == nullptr) {
        return nullptr;
    }
    if (!cache->lengths) {
        const auto matched = static_cast<std::int64_t>(counts.rowids.size());
        if (matched * 8 < counts.rowCount) {
            return nullptr;
        }
        readRowTables(*cache, db, counts.rowCount);
    }
    return *cache->lengths ? &**cache->lengths : nullptr;
}

// The messages' times, or null when reading them all is not worth it for `wanted` rows (one
// lookup each otherwise) or their rowids are sparse.
const RowTable<double> *messageTimes(SearchCache *cache, Database &db, std::size_t wanted,
                                     std::int64_t rowCount) {
    // About what reading every message's time costs, in lookups.
    constexpr std::size_t worthReadingAll = 1024;
    if (cache == nullptr) {
        return nullptr;
    }
    if (!cache->times) {
        if (wanted < worthReadingAll) {
            return nullptr;
        }
        readRowTables(*cache, db, rowCount);
    }
    return *cache->times ? &**cache->times : nullptr;
}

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

// A ranked row; its ids are read only once it is needed (`resolved`).
struct Ranked {
    double score = 0;
    std::int64_t seq = 0;
    double createdAt = 0;
    bool resolved = false;
    std::string conversationID;
    std::string messageID;
};

// The statement's order: score, then newest first, then the scan's order (ascending rowid), as
// the sorter keeps ties.
template <class Row>
bool ranksBefore(const Row &a, const Row &b) {
    if (a.score != b.score) {
        return a.score < b.score;
    }
    if (a.createdAt != b.createdAt) {
        return a.createdAt > b.createdAt;
    }
    return a.seq < b.seq;
}

// Reads the ids of the rows in [from, to) that have none yet. The rows come from the message
// table of this transaction, so each is there.
void resolve(Database &db, std::vector<Ranked> &rows, std::size_t from, std::size_t to) {
    std::unordered_map<std::int64_t, std::size_t> wanted;
    std::vector<std::int64_t> seqs;
    for (std::size_t i = from; i < to; ++i) {
        if (!rows[i].resolved) {
            wanted.emplace(rows[i].seq, i);
            seqs.push_back(rows[i].seq);
        }
    }
    if (seqs.empty()) {
        return;
    }
    db.forEachRow(messageSQL, {jsonList(seqs)}, [&](const Row &row) {
        Ranked &ranked = rows[wanted.at(row.get<std::int64_t>(0))];
        ranked.conversationID = row.get<std::string>(2);
        ranked.messageID = row.get<std::string>(3);
        ranked.resolved = true;
    });
    for (std::size_t i = from; i < to; ++i) {
        if (!rows[i].resolved) {
            throw damagedIndex("a ranked message went missing");
        }
    }
}

// The best 500 scored rows that have a message row, in the statement's order. The time is read
// only for the rows that score best and, at the cut, every row of the same score, since the time
// decides among those; when those are many, every message's time is read once for the
// connection instead.
std::vector<Ranked> bestRows(Database &db, SearchCache *cache, std::int64_t rowCount,
                             RankingScratch &scratch) {
    auto &scored = scratch.scored;
    auto &candidates = scratch.candidates;
    const auto byScore = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::size_t wanted = rankedMessageLimit;
    while (true) {
        const std::size_t cut = std::min(wanted, scored.size());
        candidates.clear();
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
        const bool all = candidates.size() == scored.size();
        std::vector<Ranked> out;
        std::size_t found = 0; // candidates with a message row
        if (const auto *times = messageTimes(cache, db, candidates.size(), rowCount)) {
            auto &timed = scratch.timed;
            timed.clear();
            for (const auto &[score, seq] : candidates) {
                if (const auto time = times->at(seq)) {
                    timed.push_back({score, seq, *time});
                }
            }
            found = timed.size();
            if (found >= rankedMessageLimit || all) {
                const auto kept = std::min(found, rankedMessageLimit);
                std::partial_sort(timed.begin(), timed.begin() + std::ptrdiff_t(kept), timed.end(),
                                  ranksBefore<Timed>);
                out.reserve(kept);
                for (std::size_t i = 0; i < kept; ++i) {
                    out.push_back(
                        {timed[i].score, timed[i].seq, timed[i].createdAt, false, {}, {}});
                }
                return out;
            }
        } else {
            std::sort(candidates.begin(), candidates.end(),
                      [](const auto &a, const auto &b) { return a.second < b.second; });
            std::unordered_map<std::int64_t, double> scores;
            std::vector<std::int64_t> seqs;
            for (const auto &[score, seq] : candidates) {
                scores.emplace(seq, score);
                seqs.push_back(seq);
            }
            db.forEachRow(messageSQL, {jsonList(seqs)}, [&](const Row &row) {
                const auto seq = row.get<std::int64_t>(0);
                out.push_back({scores.at(seq), seq, row.get<double>(1), true,
                               row.get<std::string>(2), row.get<std::string>(3)});
            });
            found = out.size();
            if (found >= rankedMessageLimit || all) {
                std::sort(out.begin(), out.end(), ranksBefore<Ranked>);
                if (out.size() > rankedMessageLimit) {
                    out.resize(rankedMessageLimit);
                }
                return out;
            }
        }
        // A full-text row without its message drops out of the join: look further.
        wanted = candidates.size() + (rankedMessageLimit - found);
    }
}

// The phrases of a pattern of the plain form `"word"* "word"` (quoted words, each maybe a prefix,
// one space apart), in the order FTS5 numbers them; nothing for any other form.
std::vector<std::string> phrasesOf(const std::string &pattern) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < pattern.size()) {
        if (!out.empty()) {
            if (pattern[at] != ' ') {
                return {};
            }
            ++at;
        }
        const auto close = at < pattern.size() && pattern[at] == '"' ? pattern.find('"', at + 1)
                                                                     : std::string::npos;
        if (close == std::string::npos) {
            return {};
        }
        const std::size_t end =
            close + 1 < pattern.size() && pattern[close + 1] == '*' ? close + 2 : close + 1;
        if (end < pattern.size() && pattern[end] != ' ') {
            return {};
        }
        out.push_back(pattern.substr(at, end - at));
        at = end;
    }
    return out;
}

// What bm25 reads for the pattern, with the phrases and totals the connection holds for the
// state the transaction reads taken from there, so that a query typed word by word reads each
// word once.
PhraseCounts phraseCounts(Database &db, SearchCache *cache, const std::string &pattern,
                          RankingScratch &scratch) {
    PhraseCounts counts;
    counts.rowids = std::move(scratch.rowids);
    counts.instances = std::move(scratch.instances);
    counts.rowids.clear();
    counts.instances.clear();
    const auto phrases = phrasesOf(pattern);
    // Only the plain form's phrases are AND-joined words that can be matched row by row.
    counts.mayMatchRowByRow = phrases.size() > 1;
    const auto keys = cache != nullptr ? phrases : std::vector<std::string>();
    bool allKnown = !keys.empty();
    for (const auto &key : keys) {
        counts.known.push_back(cache->phrase(key));
        const auto rows = cache->rowCounts.find(key);
        counts.knownRowCounts.push_back(rows != cache->rowCounts.end() ? rows->second : -1);
        allKnown = allKnown && counts.known.back();
    }
    if (allKnown && cache->totals) {
        counts.rowCount = cache->totals->first;
        counts.tokenCount = cache->totals->second;
        counts.phrases = counts.known;
        intersectPhrases(counts);
        counts.started = true;
        return counts;
    }
    db.withStatement(phraseCountsSQL, {pattern, DatabaseValue()}, [&](Statement &statement) {
        sqlite3_bind_pointer(statement.handle(), 2, &counts, phraseCountsPointerType, nullptr);
        while (statement.step() && counts.rowByRow) {
        }
        sqlite3_bind_null(statement.handle(), 2);
    });
    if (!keys.empty() && counts.started && counts.phrases.size() == keys.size()) {
        cache->totals.emplace(counts.rowCount, counts.tokenCount);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            cache->rowCounts.insert_or_assign(keys[i], counts.phraseRows[i]);
            if (counts.phrases[i]) {
                cache->keep(keys[i], counts.phrases[i]);
            }
        }
    }
    return counts;
}

// The best rows of a pattern, without snippets and maybe without their ids, and how many rows
// match it.
std::vector<Ranked> rankedRows(Database &db, const std::string &pattern, std::size_t &matches) {
    auto *cache = searchCache(db);
    auto &scratch = db.connectionState<RankingScratch>();
    PhraseCounts counts = phraseCounts(db, cache, pattern, scratch);
    // The buffers go back for the next query once scored.
    const auto giveBack = [&] {
        scratch.rowids = std::move(counts.rowids);
        scratch.instances = std::move(counts.instances);
    };
    matches = counts.rowids.size();
    if (counts.rowids.empty()) {
        giveBack();
        return {};
    }

    const BM25 bm25(counts);
    auto &scored = scratch.scored;
    scored.clear();
    const auto score = [&](std::size_t index, int length) {
        scored.emplace_back(
            bm25.score(counts.instances.data() + index * counts.phraseCount(), length),
            counts.rowids[index]);
    };
    if (const auto *lengths = documentLengths(cache, db, counts)) {
        for (std::size_t index = 0; index < counts.rowids.size(); ++index) {
            const auto length = lengths->at(counts.rowids[index]);
            if (!length) {
                throw damagedIndex("a full-text row has no size record");
            }
            score(index, *length);
        }
    } else {
        AscendingRows sizes(db, docsizeSQL);
        for (std::size_t index = 0; index < counts.rowids.size(); ++index) {
            if (!sizes.find(counts.rowids[index])) {
                throw damagedIndex("a full-text row has no size record");
            }
            score(index, documentLength(sizes.handle()));
        }
    }

    giveBack();
    return bestRows(db, cache, counts.rowCount, scratch);
}

constexpr std::string_view rowSnippetSQL =
    "SELECT snippet(message_fts, 0, '', '', '…', 16) FROM message_fts\n"
    "WHERE message_fts MATCH ?1 AND rowid = ?2";

// The snippets of some of the `matches` rows that match the pattern. FTS5 rebuilds a prefix
// phrase's whole match list for every lookup of one row, and one lookup seeks in every phrase's
// list of every index segment (stepping from the start of a list too short to have its own
// index), so the rows are looked up one by one only for an exact pattern that matches far more
// rows than are wanted; otherwise one pass over the matches reads them all.
std::unordered_map<std::int64_t, std::string> snippetsOf(Database &db, const std::string &pattern,
                                                         std::size_t matches,
                                                         const std::vector<std::int64_t> &seqs) {
    // About what one lookup costs, in rows of a pass (measured at 100,000 messages).
    constexpr std::size_t matchesPerLookup = 400;
    std::unordered_map<std::int64_t, std::string> out;
    if (seqs.empty()) {
        return out;
    }
    if (pattern.find('*') == std::string::npos && matches > matchesPerLookup * seqs.size()) {
        for (const auto seq : seqs) {
            db.forEachRow(rowSnippetSQL, {pattern, seq}, [&](const Row &row) {
                out.emplace(seq, row.get<std::optional<std::string>>(0).value_or(""));
            });
        }
        return out;
    }
    db.forEachRow(snippetSQL, {pattern, jsonList(seqs)}, [&](const Row &row) {
        out.emplace(row.get<std::int64_t>(0), row.get<std::optional<std::string>>(1).value_or(""));
    });
    return out;
}

constexpr std::string_view laterTermSQL =
    "SELECT 1 FROM temp.zorva_message_terms WHERE term >= ?1 AND term <= ?2 LIMIT 1";

std::string asciiLowercased(std::string word) {
    for (char &c : word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return word;
}

// Whether the index holds a word that starts with `word` and is longer.
bool hasLongerTerm(Database &db, const std::string &word) {
    // Index terms are UTF-8; U+10FFFF, the greatest code point, never occurs in one.
    return db.fetchValue<std::int64_t>(laterTermSQL, {word + '\x01', word + "\xF4\x8F\xBF\xBF"})
        .has_value();
}

} // namespace

// FTS5's bm25 reads each row's length through one lookup per row and the statement would join
// every match to its message for the time: most of the cost of a common word. Here the phrase
// counts come from one pass over each phrase inside FTS5 (or, for rare words joined with common
// ones, from the matching rows and a count of each phrase's rows), the lengths from one ordered
// read of the size records (or the connection's copy of them), the time only for the rows that can
// make the cut, and snippets only for those kept. Ties on score and time keep the scan's order
// (ascending rowid), as the sorter does.
std::vector<RankedMessageHit> rankedMessageMatches(Database &db, const std::string &pattern) {
    std::size_t matches = 0;
    auto best = rankedRows(db, pattern, matches);
    resolve(db, best, 0, best.size());
    std::vector<std::int64_t> kept;
    for (const auto &row : best) {
        kept.push_back(row.seq);
    }
    auto snippets = snippetsOf(db, pattern, matches, kept);
    std::vector<RankedMessageHit> out;
    out.reserve(best.size());
    for (const auto &row : best) {
        if (const auto snippet = snippets.find(row.seq); snippet != snippets.end()) {
            out.push_back({row.conversationID, row.messageID, std::move(snippet->second)});
        }
    }
    return out;
}

std::string exactWordsWhereUnique(Database &db, const std::string &pattern) {
    // Only the plain form `"word"* "word"*` is rewritten, and only words of ASCII letters and
    // digits, which the tokenizer keeps as they are but for case.
    std::string out;
    std::size_t at = 0;
    try {
        // The index's words, for this connection.
        struct TermsTable {
            bool made = false;
        };
        auto &terms = db.connectionState<TermsTable>();
        if (!terms.made) {
            db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.zorva_message_terms USING "
                       "fts5vocab(main, message_fts, instance)");
            terms.made = true;
        }
        while (at < pattern.size()) {
            if (at > 0) {
                if (pattern[at] != ' ') {
                    return pattern;
                }
                out += ' ';
                ++at;
            }
            const auto close = pattern.find('"', at + 1);
            if (pattern[at] != '"' || close == std::string::npos || close + 1 >= pattern.size() ||
                pattern[close + 1] != '*') {
                return pattern;
            }
            const std::string word = pattern.substr(at + 1, close - at - 1);
            const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            });
            out += pattern.substr(at, close + 1 - at);
            if (!plain || hasLongerTerm(db, asciiLowercased(word))) {
                out += '*';
            }
            at = close + 2;
        }
    } catch (const SQLiteError &) {
        return pattern;
    }
    return out;
}

namespace {

// A message hit of the search; a ranked one gets its snippet once it is among the results.
struct MessageHit {
    std::string conversationID;
    std::string messageID;
    std::string snippet;
    std::optional<std::int64_t> seq;
};

struct Candidates {
    std::vector<std::string> titles;
    std::vector<MessageHit> messages;
    // The ranked rows, made message hits in order as the hits need them.
    std::vector<Ranked> ranked;
    std::size_t matches = 0;    // of the full-text pattern
    std::string messagePattern; // empty for substring matches

    [[nodiscard]] std::size_t messageCount() const {
        return std::max(messages.size(), ranked.size());
    }
};

// Makes the first `count` ranked rows message hits, reading their ids.
void takeRanked(Database &db, Candidates &candidates, std::size_t count) {
    count = std::min(count, candidates.ranked.size());
    if (count <= candidates.messages.size()) {
        return;
    }
    resolve(db, candidates.ranked, candidates.messages.size(), count);
    for (std::size_t i = candidates.messages.size(); i < count; ++i) {
        auto &row = candidates.ranked[i];
        candidates.messages.push_back(
            {std::move(row.conversationID), std::move(row.messageID), "", row.seq});
    }
}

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
        out.messagePattern = exactWordsWhereUnique(db, pattern);
        out.ranked = rankedRows(db, out.messagePattern, out.matches);
    } catch (const SQLiteError &) {
        return std::nullopt;
    }
    if (out.titles.empty() && out.ranked.empty()) {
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
                                FTSQuery::snippet(row.get<std::string>(2), query, 48),
                                std::nullopt});
    });
    return out;
}

struct Entry {
    std::optional<std::string> messageID;
    std::string snippet;
    std::optional<std::int64_t> seq;
    bool matchedTitle = false;
};

// One hit per conversation, in the candidates' order, at most `limit`, with a ranked message's
// snippet read only for the hits. Throws SQLiteError when those snippets cannot be read.
std::vector<ConversationSearchHit> hitsOf(Database &db, Candidates &candidates,
                                          IncludeArchived includeArchived, std::int64_t limit) {
    std::map<std::string, Entry> entries;
    std::vector<std::string> order;
    for (const auto &id : candidates.titles) {
        if (entries.try_emplace(id, Entry{std::nullopt, "", std::nullopt, true}).second) {
            order.push_back(id);
        }
    }
    std::size_t merged = 0;
    const auto merge = [&](std::size_t count) {
        takeRanked(db, candidates, count);
        for (; merged < candidates.messages.size(); ++merged) {
            auto &hit = candidates.messages[merged];
            auto [it, inserted] = entries.try_emplace(hit.conversationID);
            if (inserted) {
                it->second = Entry{hit.messageID, std::move(hit.snippet), hit.seq, false};
                order.push_back(hit.conversationID);
            } else if (!it->second.messageID) {
                it->second.messageID = hit.messageID;
                it->second.snippet = std::move(hit.snippet);
                it->second.seq = hit.seq;
            }
        }
    };
    // A title hit takes its conversation's first ranked message, wherever that ranks; without
    // title hits the ranked rows are read only as far as the hits reach.
    const std::size_t all = candidates.messageCount();
    const std::size_t step =
        candidates.titles.empty()
            ? static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 16, 250)) * 2
            : all;
    merge(step);

    std::vector<ConversationSearchHit> hits;
    std::vector<std::pair<std::size_t, std::int64_t>> pending; // hit, message row
    for (std::size_t next = 0;; ++next) {
        while (next == order.size() && merged < all) {
            merge(merged + step);
        }
        if (next == order.size() || static_cast<std::int64_t>(hits.size()) >= limit) {
            break;
        }
        const std::string &id = order[next];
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
        if (entry.messageID && entry.seq) {
            pending.emplace_back(hits.size(), *entry.seq);
        }
        hits.push_back(std::move(hit));
    }
    if (!pending.empty()) {
        std::vector<std::int64_t> seqs;
        for (const auto &[index, seq] : pending) {
            seqs.push_back(seq);
        }
        auto snippets = snippetsOf(db, candidates.messagePattern, candidates.matches, seqs);
        for (const auto &[index, seq] : pending) {
            if (const auto found = snippets.find(seq); found != snippets.end()) {
                hits[index].snippet = std::move(found->second);
            }
        }
    }
    return hits;
}

} // namespace

std::vector<ConversationSearchHit> searchConversations(const ZorvaStore &store,
                                                       std::string_view query,
                                                       IncludeArchived includeArchived,
                                                       std::int64_t limit) {
    const std::string_view trimmed = core::text::trimmed(query);
    if (trimmed.empty() || limit <= 0) {
        return {};
    }
    return store.read([&](Database &db) {
        const auto pattern = FTSQuery::pattern(trimmed, FTSQuery::Mode::allPrefixes);
        if (pattern && !FTSQuery::containsUnsegmentedScript(trimmed)) {
            if (auto candidates = fullTextCandidates(db, *pattern)) {
                try {
                    return hitsOf(db, *candidates, includeArchived, limit);
                } catch (const SQLiteError &) {
                    // Snippets that do not read: matched as substrings instead.
                }
            }
        }
        auto candidates = substringCandidates(db, trimmed);
        return hitsOf(db, candidates, includeArchived, limit);
    });
}

} // namespace zorva::persistence
