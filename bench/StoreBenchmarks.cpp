/*
 * Measures the SQLite store on real files: bulk and single inserts, durable commits, ranked
 * full-text search and the opening of a new file. The insert and search runs draw on one generated
 * set of message texts, made at the first call of texts() and kept for the rest of the program.
 * The write benchmarks make a new store in a new folder for each iteration with the clock stopped.
 * The searches share one filled store, which they only read, and their query words come from the
 * same vocabulary as the texts, so that they find something.
 */
#include "ZorvaPersistence/Tests/StoreTestSupport.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorva::persistence;

// commitOneMessageEach takes its texts from the front of this set, so the count must not fall
// below its 2,000 commits.
constexpr int messageCount = 100'000;
const ZorvaStore::Options options(26'214'400, 500);

using testing::TemporaryDirectory;

// A vocabulary of made-up words whose use follows a long-tailed distribution, like prose.
class TextMaker {
public:
    TextMaker() {
        const char *syllables[] = {"ka",  "lo",  "mi",  "ren", "tu",  "sa", "vel",
                                   "dor", "pi",  "nes", "ta",  "gor", "li", "mun",
                                   "ex",  "qua", "ri",  "zen", "bo",  "fal"};
        // Twenty first syllables, twenty second ones and four endings give 1600 entries, starting
        // with "kaka", "kakan", "kakara" and "kakast". Their order matters: message() favours the
        // front of the list, and searchQueries picks common and rare words by position.
        for (const char *a : syllables) {
            for (const char *b : syllables) {
                for (const char *c : {"", "n", "ra", "st"}) {
                    m_words.push_back(std::string(a) + b + c);
                }
            }
        }
    }
    // About 400 bytes: the size of a typical chat message.
    std::string message() {
        std::string text;
        // A word has at most eight letters and adds one space, so a message ends up between 400
        // and 408 bytes long.
        while (text.size() < 400) {
            // Squaring a uniform number favours the first words of the list.
            const double u = m_uniform(m_random);
            // With 1600 words, u = 0.5 gives index 400, so half of all draws fall in the first
            // quarter of the list. As u stays below 1, the index stays below the size.
            text += m_words[static_cast<std::size_t>(u * u * static_cast<double>(m_words.size()))];
            text += ' ';
        }
        return text;
    }
    [[nodiscard]] const std::vector<std::string> &words() const { return m_words; }

private:
    std::vector<std::string> m_words;
    // The fixed seed makes every TextMaker repeat the same sequence, so runs of one build work on
    // the same texts.
    std::mt19937_64 m_random{42};
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

// A store on a new file in `folder` with the one conversation the messages go into.
std::unique_ptr<ZorvaStore> storeWithConversation(const TemporaryDirectory &folder) {
    auto store = std::make_unique<ZorvaStore>(folder / "zorva.sqlite", std::nullopt, options);
    // insertMessage writes 'C' as the conversation of every message, so this row has to be there
    // before the first insert.
    store->write([](Database &db) {
        db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
                   " truncationStrategy) VALUES ('C', 'bench', 0, 0, '{}', '{}', 'dropOldest')");
    });
    return store;
}

constexpr const char *insertMessage =
    "INSERT INTO message(id, conversationID, role, text, status, createdAt, updatedAt)"
    " VALUES (?, 'C', 'assistant', ?, 'complete', ?, ?)";

// The index gives both the id and the two times, so within one store each `i` is used once and the
// messages' times follow the order of insertion.
void insertOne(Database &db, int i, const std::string &text) {
    db.execute(insertMessage,
               {fmt::format("M{}", i), text, static_cast<double>(i), static_cast<double>(i)});
}

std::vector<std::string> makeTexts() {
    TextMaker maker;
    std::vector<std::string> texts;
    texts.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        texts.push_back(maker.message());
    }
    return texts;
}

const std::vector<std::string> &texts() {
    // Built at the first call, which takes a while and leaves some 40 MB in memory. Callers
    // therefore ask for the texts before their timed loop.
    static const std::vector<std::string> all = makeTexts();
    return all;
}

// The 100,000 messages in one transaction.
void insertAllMessages(const ZorvaStore &store) {
    const auto &all = texts();
    store.write([&](Database &db) {
        for (int i = 0; i < messageCount; ++i) {
            insertOne(db, i, all[static_cast<std::size_t>(i)]);
        }
    });
}

void insertMessagesInOneTransaction(benchmark::State &state) {
    (void)texts(); // made before the timing starts
    for (auto _ : state) {
        state.PauseTiming();
        const TemporaryDirectory folder;
        auto store = storeWithConversation(folder);
        state.ResumeTiming();
        insertAllMessages(*store);
        state.PauseTiming();
        // Closing the store here keeps it out of the figure; left to the end of the scope, it
        // would run with the clock on.
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}
BENCHMARK(insertMessagesInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void insertMessagesOneTransactionEach(benchmark::State &state) {
    const auto &all = texts();
    for (auto _ : state) {
        state.PauseTiming();
        const TemporaryDirectory folder;
        auto store = storeWithConversation(folder);
        state.ResumeTiming();
        for (int i = 0; i < messageCount; ++i) {
            // Every call is a transaction of its own, so the distance to
            // insertMessagesInOneTransaction, which writes the same rows, is the price of 100,000
            // commits instead of one.
            store->write([&](Database &db) { insertOne(db, i, all[static_cast<std::size_t>(i)]); });
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}
BENCHMARK(insertMessagesOneTransactionEach)->Unit(benchmark::kMillisecond)->Iterations(1);

// What durable commits cost: one message per transaction with SQLite's default
// synchronous = FULL (2), which the store keeps so that a commit that returned survives a power
// loss, beside NORMAL (1), which syncs the WAL only at checkpoints and so may lose the latest
// commits. Both on the file system of the tests' private folder.
void commitOneMessageEach(benchmark::State &state) {
    constexpr int commits = 2'000;
    const auto &all = texts();
    const auto synchronous = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        const TemporaryDirectory folder;
        auto store = storeWithConversation(folder);
        testing::StoreAccess::databaseWriter(*store).writeWithoutTransaction(
            [&](Database &db) { db.execute(fmt::format("PRAGMA synchronous = {}", synchronous)); });
        state.ResumeTiming();
        for (int i = 0; i < commits; ++i) {
            store->write([&](Database &db) { insertOne(db, i, all[static_cast<std::size_t>(i)]); });
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    // Both figures count the commits of all iterations, 3 x 2,000. The counter divides them by the
    // elapsed time and then inverts the rate: 6,000 commits in 12 seconds are 500 a second,
    // reported as 0.002.
    state.SetItemsProcessed(state.iterations() * commits);
    // Seconds per commit.
    state.counters["per_commit"] =
        benchmark::Counter(static_cast<double>(state.iterations() * commits),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(commitOneMessageEach)
    ->ArgName("synchronous")
    ->Arg(2)
    ->Arg(1)
    ->UseRealTime() // the disk's time, not the processor's
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The store the searches run against: the 100,000 messages, built once.
const ZorvaStore &searchStore() {
    // Declared before the store because statics are destroyed in reverse order: at exit the store
    // closes its file first, and then the folder is removed.
    static const TemporaryDirectory folder;
    static const std::unique_ptr<ZorvaStore> store = [] {
        auto made = storeWithConversation(folder);
        insertAllMessages(*made);
        return made;
    }();
    return *store;
}

// The values travel as the benchmark's first argument and are cast back in rankedSearch.
enum class QueryKind { rareWord, commonWord, prefix, twoWords };

std::vector<std::string> searchQueries(QueryKind kind) {
    // A new maker has the same word list as the one behind the texts, since the list doesn't
    // depend on the random numbers.
    TextMaker maker;
    const auto &words = maker.words();
    const std::size_t n = words.size();
    std::vector<std::string> queries;
    for (std::size_t i = 0; i < 50; ++i) {
        switch (kind) {
        case QueryKind::rareWord: // from the least used half of the vocabulary
            // With 1600 words this starts at index 800 and moves on by 13. The quotes make FTS5
            // read the word as a string and not as query syntax.
            queries.push_back(fmt::format("\"{}\"", words[n / 2 + (i * 13) % (n / 2)]));
            break;
        case QueryKind::commonWord: // from the most used tenth
            queries.push_back(fmt::format("\"{}\"", words[(i * 7) % (n / 10)]));
            break;
        case QueryKind::prefix:
            // The shortest words have four letters, so each prefix is four letters long; "kaka"
            // also matches "kakan" and the other endings.
            queries.push_back(fmt::format("\"{}\"*", words[(i * 31) % n].substr(0, 4)));
            break;
        case QueryKind::twoWords:
            // FTS5 joins two phrases side by side with an implicit AND, so a message must hold
            // both the common word and the one from the second quarter of the list.
            queries.push_back(fmt::format("\"{}\" \"{}\"", words[(i * 7) % (n / 10)],
                                          words[n / 4 + (i * 13) % (n / 4)]));
            break;
        }
    }
    return queries;
}

// Two forms of the same ranked query (bm25, best 20): ranking the joined rows, and letting FTS5
// rank by its own `rank` column before the join.
const char *const searchSQL[] = {
    "SELECT m.id, bm25(message_fts) AS rank FROM message_fts"
    " JOIN message m ON m.seq = message_fts.rowid"
    " WHERE message_fts MATCH ? ORDER BY rank LIMIT 20",
    "SELECT m.id FROM (SELECT rowid, rank FROM message_fts WHERE message_fts MATCH ?"
    " ORDER BY rank LIMIT 20) f JOIN message m ON m.seq = f.rowid ORDER BY f.rank",
};

// Ranked full-text search over the 100,000 messages; reports the median and 99th-percentile
// latency of one query.
void rankedSearch(benchmark::State &state) {
    // The first call fills the store, which takes long, so it stays ahead of the timed loop.
    const ZorvaStore &store = searchStore();
    const auto queries = searchQueries(static_cast<QueryKind>(state.range(0)));
    const std::string sql = searchSQL[state.range(1)];
    std::vector<double> latencies;
    std::size_t next = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        // The 500 iterations go through the 50 queries ten times.
        const std::string &query = queries[next++ % queries.size()];
        const auto started = std::chrono::steady_clock::now();
        const auto rows = store.read([&](Database &db) {
            return db.fetchAll(sql, {query},
                               [](const Row &row) { return row.get<std::string>(0); });
        });
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
        hits += static_cast<std::int64_t>(rows.size());
        benchmark::DoNotOptimize(rows);
    }
    // The percentiles are read by position, so the list must be sorted first. With 500 latencies
    // the median is entry 250 and the 99th percentile entry 495; the clamp in `at` keeps a
    // fraction of 1 inside the list.
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) {
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(latencies.size()));
        return latencies[std::min(latencies.size() - 1, index)];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    // The average number of rows returned per query, at most 20 because of the LIMIT.
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(latencies.size());
    // Counted for the first query only and after the loop: it shows how many rows the ranking had
    // to order to find its best 20. COUNT yields a row even without a match, so the result can be
    // dereferenced.
    state.counters["matching"] = static_cast<double>(store.read([&](Database &db) {
        return *db.fetchValue<std::int64_t>(
            "SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH ?", {queries.front()});
    }));
}
BENCHMARK(rankedSearch)
    ->ArgNames({"kind", "ftsRank"})
    ->ArgsProduct({{static_cast<int>(QueryKind::rareWord), static_cast<int>(QueryKind::commonWord),
                    static_cast<int>(QueryKind::prefix), static_cast<int>(QueryKind::twoWords)},
                   {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

void openAndMigrateFreshFile(benchmark::State &state) {
    const TemporaryDirectory folder;
    int n = 0;
    for (auto _ : state) {
        // The counter gives every iteration a file that doesn't exist yet; with one name, only the
        // first would start from nothing. The store also closes within the iteration, so that is
        // part of the time.
        const auto database = folder / fmt::format("zorva-{}.sqlite", n++);
        const ZorvaStore store(database, std::nullopt, options);
        benchmark::DoNotOptimize(store.databaseURL());
    }
}
BENCHMARK(openAndMigrateFreshFile)->Unit(benchmark::kMillisecond);

} // namespace
