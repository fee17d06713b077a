/*
 * Times the persistence layer on file databases in temporary folders, from opening a long
 * conversation to exporting everything. Each benchmark fills its store first with generated rows
 * from a fixed random seed, then calls the library functions inside the timed loop and reports
 * extra figures as counters. The stores behind bigConversation and searchStore are built on first
 * use and shared by the benchmarks that read them, so those must not change them. The other store
 * benchmarks open a store of their own, because they write to it or need a particular size.
 */
#include "ConversationCorpus.hpp"
#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Export/DataControls.hpp"
#include "ZorvaPersistence/Export/FullExport.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Messages/RoutingState.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorva;
using namespace zorva::persistence;
using namespace zorva::bench;
using testing::TemporaryDirectory;

// Passed to every store opened here, so figures from different benchmarks compare stores with
// equal settings.
const ZorvaStore::Options options(26'214'400, 500);

// ---- Opening a conversation: 5,000 messages, active path of 2,000, 200 branch points ----

struct BigConversation {
    // Declared before the store, so it is destroyed after it: the database object goes first, then
    // the folder that holds its file.
    TemporaryDirectory folder;
    std::unique_ptr<ZorvaStore> store;
    std::string id;
};

// Builds the conversation on the first call and returns the same one afterwards. The library may
// call a benchmark function several times while it settles the iteration count, and without the
// static each of those calls would insert 5,000 rows again. Callers ask for it before their timed
// loop, which keeps the build out of the figures.
BigConversation &bigConversation() {
    static const std::unique_ptr<BigConversation> big = [] {
        auto owned = std::make_unique<BigConversation>();
        BigConversation &made = *owned;
        made.store =
            std::make_unique<ZorvaStore>(made.folder / "zorva.sqlite", std::nullopt, options);
        // A fixed seed gives the same texts on every run, so results stay comparable.
        std::mt19937_64 random(3);
        made.store->write([&](Database &db) {
            made.id = newConversationRow(db, 0, 0);
            // One counter numbers both kinds of message. It is raised while the id is formatted,
            // so the number passed with the row is one higher than the one in the id: M00000 goes
            // in with 1. The path ends at M01999 and the side branches run from S02000 to S04999.
            int next = 0;
            std::vector<std::string> path;
            std::optional<std::string> parent;
            for (int depth = 0; depth < 2000; ++depth) {
                const std::string id = fmt::format("M{:05}", next++);
                insertMessageRow(db, made.id, id, parent, next, words(random, 40));
                path.push_back(id);
                parent = id;
            }
            // 200 branch points, each a side branch of 15 messages.
            for (int b = 0; b < 200; ++b) {
                // Branches leave the path at every tenth message: M00000, M00010 and so on up to
                // M01990. Each of these then has two children, the next message of the path and
                // the first of the side branch. The branches add 200 * 15 = 3,000 messages to the
                // 2,000 of the path.
                std::optional<std::string> side = path[static_cast<std::size_t>(b * 10)];
                for (int k = 0; k < 15; ++k) {
                    const std::string id = fmt::format("S{:05}", next++);
                    insertMessageRow(db, made.id, id, side, next, words(random, 40));
                    side = id;
                }
            }
            // The rows written last belong to a side branch, so the active leaf is set explicitly
            // to M01999, the end of the 2,000-message path.
            db.execute("UPDATE conversation SET activeLeafID = ? WHERE id = ?",
                       {path.back(), made.id});
        });
        return owned;
    }();
    return *big;
}

void openLargeConversation(benchmark::State &state) {
    BigConversation &big = bigConversation();
    for (auto _ : state) {
        // The path and the branch positions are timed together, as one opening of the
        // conversation.
        auto path = activePath(*big.store, big.id, std::nullopt);
        auto positions = branchPositions(*big.store, big.id);
        benchmark::DoNotOptimize(path);
        benchmark::DoNotOptimize(positions);
    }
    // Read again after the loop has ended, so these two calls add nothing to the measured time.
    // The counters show that the data has the intended shape.
    state.counters["pathLength"] = double(activePath(*big.store, big.id, std::nullopt).size());
    state.counters["positions"] = double(branchPositions(*big.store, big.id).size());
}
BENCHMARK(openLargeConversation)->Unit(benchmark::kMillisecond);

void activePathLast50(benchmark::State &state) {
    BigConversation &big = bigConversation();
    // The argument is the leaf's depth: 100 gives M00099, which has 100 messages on its path from
    // the root. The limit stays at 50, so the three depths show whether the cost grows with the
    // length of the path above the leaf.
    const std::string leaf = fmt::format("M{:05}", state.range(0) - 1);
    for (auto _ : state) {
        auto path = big.store->read([&](Database &db) { return pathToMessage(db, leaf, 50); });
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(activePathLast50)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// ---- Streaming: 8 answers rewritten at once on a file store ----

void streamingUpdates(benchmark::State &state) {
    const TemporaryDirectory folder;
    const ZorvaStore store(folder / "zorva.sqlite", std::nullopt, options);
    const auto c =
        createConversation(store, "", core::ModelRef(core::ProviderKind::openAI, "m"), "", {},
                           std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, core::now());
    std::mt19937_64 random(5);
    // Something for the checks to read.
    store.write([&](Database &db) {
        for (int i = 0; i < 20'000; ++i) {
            insertMessageRow(db, c.id, fmt::format("F{}", i), std::nullopt, i, words(random, 60));
        }
    });
    std::vector<std::string> answers;
    for (int i = 0; i < 8; ++i) {
        // Each stream gets an answer of its own, so the threads compete for the store and not for
        // the same message.
        answers.push_back(
            beginAssistantMessage(store, c.id, c.model, std::nullopt, core::now()).id);
    }
    constexpr int rewrites = 400;
    for (auto _ : state) {
        // Sized before the threads start. Each thread appends only to its own inner vector and the
        // outer one never grows, so no lock is needed.
        std::vector<std::vector<double>> latencies(answers.size());
        const auto started = Clock::now();
        {
            // The threads join when this vector is destroyed at the end of the block. The elapsed
            // time and the latencies are read only after that, when all 8 * 400 = 3,200 updates
            // are done.
            std::vector<std::jthread> streams;
            for (std::size_t a = 0; a < answers.size(); ++a) {
                // The index is captured by value because the loop goes on changing it while the
                // thread runs. The references stay valid because the threads are joined before
                // those variables go.
                streams.emplace_back([&, a] {
                    std::string text;
                    for (int i = 0; i < rewrites; ++i) {
                        // Every update passes the whole text so far, not just the new token. It
                        // grows by 6 characters a step, to 2,400 at the last rewrite.
                        text += "token ";
                        const auto t0 = Clock::now();
                        updateStreaming(store, answers[a], text, "", core::now());
                        latencies[a].push_back(milliseconds(Clock::now() - t0));
                    }
                });
            }
        }
        const double seconds = milliseconds(Clock::now() - started) / 1000;
        std::vector<double> all;
        for (const auto &l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        state.counters["commitsPerSecond"] = double(all.size()) / seconds;
        state.counters["p50ms"] = percentile(all, 0.5);
        state.counters["p99ms"] = percentile(all, 0.99);

        // The longest wait of one stream while a check, a compaction or a big erasure holds the
        // writer.
        const auto stall = [&](const std::function<void()> &hold) {
            // Atomic because this thread sets it while the stream polls it. The plain double
            // beside it needs no such care, as it is read only after the join.
            std::atomic<bool> done = false;
            double worst = 0;
            std::jthread stream([&] {
                std::string text;
                while (!done) {
                    text += "x";
                    const auto t0 = Clock::now();
                    updateStreaming(store, answers[0], text, "", core::now());
                    worst = std::max(worst, milliseconds(Clock::now() - t0));
                }
            });
            // Gives the stream time to be in the middle of its updates when the hold begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto t0 = Clock::now();
            hold();
            // The wall time of the whole call, including any wait for its own turn behind the
            // stream.
            const double held = milliseconds(Clock::now() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
            // The join lets an update still in flight finish and enter the worst time, and makes
            // that value readable from here.
            stream.join();
            return std::pair{worst, held};
        };
        const auto [integrityStall, integrityHeld] = stall([&] { (void)store.integrityCheck(); });
        state.counters["integrityStallMs"] = integrityStall;
        state.counters["integrityHeldMs"] = integrityHeld;
        const auto [compactStall, compactHeld] = stall([&] { (void)compact(store); });
        state.counters["compactStallMs"] = compactStall;
        state.counters["compactHeldMs"] = compactHeld;
        // The erasure gets a second conversation, so the answer that the stream keeps updating
        // stays in place.
        const std::string other =
            createConversation(store, "", c.model, "", {}, std::nullopt,
                               core::TruncationStrategy::dropOldest, true, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, core::now())
                .id;
        // Filled before the stall measurement starts, so these inserts do not count towards the
        // erase figures.
        store.write([&](Database &db) {
            for (int i = 0; i < 20'000; ++i) {
                insertMessageRow(db, other, fmt::format("E{}", i), std::nullopt, i,
                                 words(random, 60));
            }
        });
        const auto [eraseStall, eraseHeld] = stall([&] { (void)deleteConversation(store, other); });
        state.counters["eraseStallMs"] = eraseStall;
        state.counters["eraseHeldMs"] = eraseHeld;
    }
}
// A single iteration, since the loop body spans all phases, set-up of the second conversation
// included. The counters carry the results, not the benchmark's own time.
BENCHMARK(streamingUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Observed performance over a full scan ----

void observedPerformanceScan(benchmark::State &state) {
    const TemporaryDirectory folder;
    const ZorvaStore store(folder / "zorva.sqlite", std::nullopt, options);
    const auto count = state.range(0);
    store.write([&](Database &db) {
        const std::string c = newConversationRow(db, 0, 0);
        const char *models[] = {"openAI||a", "openAI||b", "anthropic||c", "google||d", "xAI||e"};
        for (std::int64_t i = 0; i < count; ++i) {
            // Even rows are assistant messages with a model, odd rows are user messages without
            // one. Stepping by two through five models still reaches each of them: rows 0, 2, 4, 6
            // and 8 take entries 0, 2, 4, 1 and 3. The last value cycles from 0.5 to 1.1 in steps
            // of 0.1.
            insertMessageRow(db, c, fmt::format("M{}", i), std::nullopt, double(i), "answer",
                             i % 2 == 0 ? "assistant" : "user",
                             i % 2 == 0 ? models[i % 5] : nullptr, 0.5 + double(i % 7) / 10);
        }
    });
    for (auto _ : state) {
        auto result = observedPerformance(store, core::dates::fromSecondsSinceReferenceDate(0), 40);
        benchmark::DoNotOptimize(result);
    }
    state.counters["messages"] = double(count);
}
BENCHMARK(observedPerformanceScan)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- Conversation search and list ----

struct SearchStore {
    TemporaryDirectory folder;
    std::unique_ptr<ZorvaStore> store;
    std::vector<std::string> samples; // texts of stored messages the queries come from
};

// Built once and shared by both search modes and the list benchmark. Whichever runs first pays for
// filling the corpus, outside its timed loop.
SearchStore &searchStore() {
    static const std::unique_ptr<SearchStore> made = [] {
        auto owned = std::make_unique<SearchStore>();
        SearchStore &s = *owned;
        s.store = std::make_unique<ZorvaStore>(s.folder / "zorva.sqlite", std::nullopt, options);
        s.store->write([&](Database &db) { fillSearchCorpus(db, s.samples); });
        return owned;
    }();
    return *made;
}

void conversationSearch(benchmark::State &state) {
    SearchStore &s = searchStore();
    std::mt19937_64 random(11);
    const bool substring = state.range(0) == 1;
    std::vector<double> latencies;
    std::size_t withSnippet = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        // Full-text: one to three words of a stored message; substring: a fragment inside words,
        // found nowhere as a prefix, so the full-text step finds nothing and the LIKE scan runs.
        const std::string query =
            substring ? "ola" : queryFrom(random, s.samples[random() % s.samples.size()]);
        // The query is ready before the clock starts, so the latencies cover the search alone,
        // unlike the benchmark's own time.
        const auto t0 = Clock::now();
        const auto found = searchConversations(*s.store, query, IncludeArchived::yes, 50);
        latencies.push_back(milliseconds(Clock::now() - t0));
        for (const auto &hit : found) {
            // A hit counts only if it names a message and also carries a snippet that is not
            // empty.
            withSnippet += hit.messageID && !hit.snippet.empty() ? 1 : 0;
        }
        hits += found.size();
    }
    state.counters["p50ms"] = percentile(latencies, 0.5);
    state.counters["p95ms"] = percentile(latencies, 0.95);
    state.counters["p99ms"] = percentile(latencies, 0.99);
    // With no hits at all the share is reported as 0, which avoids dividing by zero.
    state.counters["snippetShare"] = hits ? double(withSnippet) / double(hits) : 0;
}
BENCHMARK(conversationSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);

void conversationList(benchmark::State &state) {
    SearchStore &s = searchStore();
    for (auto _ : state) {
        auto list = conversations(*s.store, ConversationFilter::active, std::nullopt);
        benchmark::DoNotOptimize(list);
    }
    state.counters["conversations"] = 10'000;
}
BENCHMARK(conversationList)->Unit(benchmark::kMillisecond);

// ---- Knowledge ----

void chunkerThroughput(benchmark::State &state) {
    std::mt19937_64 random(13);
    std::string text;
    const auto size = static_cast<std::size_t>(state.range(0));
    // Stops at the first length that reaches the requested size, so the text can be a little
    // longer. The throughput is therefore computed from text.size() and not from the argument.
    while (text.size() < size) {
        text += words(random, 30 + int(random() % 60));
        // About one sentence in three also ends a paragraph, so the chunker meets both kinds of
        // boundary.
        text += random() % 3 == 0 ? ".\n\n" : ". ";
    }
    const Chunker chunker(1200, 150);
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = chunker.chunks(text).size();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
    state.counters["chunks"] = double(chunks);
}
// 50 << 20 is 52,428,800 bytes, or 50 MiB of text.
BENCHMARK(chunkerThroughput)->Arg(50 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

void chunkInsertAndSearch(benchmark::State &state) {
    const TemporaryDirectory folder;
    const ZorvaStore store(folder / "zorva.sqlite", std::nullopt, options);
    std::mt19937_64 random(17);
    constexpr int documentsCount = 100;
    constexpr int perDocument = 1000;
    std::vector<std::vector<ChunkDraft>> drafts(documentsCount);
    // The 100 * 1,000 = 100,000 chunk texts are made up front, so generating words does not slow
    // the measured insert rate.
    for (auto &list : drafts) {
        for (int i = 0; i < perDocument; ++i) {
            list.push_back(ChunkDraft{words(random, 150), std::nullopt});
        }
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int d = 0; d < documentsCount; ++d) {
            (void)addDocument(store, fmt::format("doc {}", d), "markdown", 1, std::string(64, 'a'),
                              drafts[std::size_t(d)], core::now());
        }
        // Computed before the searches start, so the elapsed time covers the inserts alone.
        state.counters["chunkInsertsPerSecond"] =
            double(documentsCount * perDocument) / (milliseconds(Clock::now() - t0) / 1000);
        std::vector<double> latencies;
        for (int q = 0; q < 100; ++q) {
            const auto &document = drafts[random() % drafts.size()];
            // The query comes from the text of a chunk that was just inserted, so its words occur
            // in the store.
            const std::string query = queryFrom(random, document[random() % document.size()].text);
            const auto s0 = Clock::now();
            auto hits = searchChunks(store, query, 8, std::nullopt);
            latencies.push_back(milliseconds(Clock::now() - s0));
            benchmark::DoNotOptimize(hits);
        }
        state.counters["searchP50ms"] = percentile(latencies, 0.5);
        state.counters["searchP95ms"] = percentile(latencies, 0.95);
    }
}
// One iteration, because another would add the same 100 documents to the same store and search a
// larger one.
BENCHMARK(chunkInsertAndSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Full export: 100,000 messages and 1,000 attachments ----

long maxRSSKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is the peak resident size in kilobytes since the process started. It never
    // falls, so a difference between two calls shows only growth beyond the earlier peak.
    return usage.ru_maxrss;
}

void fullExportFolder(benchmark::State &state) {
    const TemporaryDirectory folder;
    const ZorvaStore store(folder / "zorva.sqlite", std::nullopt, options);
    std::mt19937_64 random(19);
    std::vector<std::string> conversationIDs;
    store.write([&](Database &db) {
        for (int c = 0; c < 1000; ++c) {
            const std::string id = newConversationRow(db, c, c);
            conversationIDs.push_back(id);
            for (int m = 0; m < 100; ++m) {
                // The number rises across conversations without repeating: conversation 2, message
                // 5 gets 205.
                insertMessageRow(db, id, fmt::format("M{}-{}", c, m), std::nullopt, c * 100 + m,
                                 words(random, 60));
            }
        }
    });
    std::int64_t attachmentBytes = 0;
    for (int a = 0; a < 1000; ++a) {
        // Sizes run from 65,536 to 66,535 bytes, so no two attachments can have equal content.
        // Together they come to 66,035,500 bytes.
        std::vector<std::uint8_t> bytes(64 * 1024 + std::size_t(a));
        for (auto &b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        // Counted before the vector is moved into the draft below, after which its size can no
        // longer be relied on.
        attachmentBytes += std::int64_t(bytes.size());
        (void)appendUserMessage(
            store, conversationIDs[std::size_t(a)], "file",
            {AttachmentDraft(AttachmentKind::file, "f.bin", "application/octet-stream",
                             std::move(bytes), std::nullopt)},
            std::nullopt, core::now());
    }
    for (auto _ : state) {
        // A new folder for each iteration, so the export writes to a path that no earlier one has
        // used.
        const TemporaryDirectory out;
        const long rssBefore = maxRSSKilobytes();
        const auto t0 = Clock::now();
        const auto summary = exportAll(store, out / "export", core::now());
        const double total = milliseconds(Clock::now() - t0);
        const double jsonBytes = double(std::filesystem::file_size(summary.jsonURL));
        state.counters["totalMs"] = total;
        state.counters["jsonMB"] = jsonBytes / 1e6;
        // Kilobytes become bytes before the division, so a value of 2 means that the peak grew by
        // twice the size of the JSON file. It is taken before the document is encoded again below,
        // so that second encoding does not count.
        state.counters["peakRSSGrowthPerJSON"] =
            double(maxRSSKilobytes() - rssBefore) * 1024 / jsonBytes;
        // The document alone (read and encoded); the rest of the export is writing and copying.
        const auto d0 = Clock::now();
        const std::string json = ExportCoding::encoder().encode(fullExport(store, core::now()));
        const double documentMs = milliseconds(Clock::now() - d0);
        state.counters["documentMs"] = documentMs;
        state.counters["attachmentMB"] = double(attachmentBytes) / 1e6;
        // Subtracting the document's time estimates the writing and copying. The two times come
        // from separate runs, so the difference could be zero or negative, and the floor of 1 ms
        // keeps the division valid. With a total of 900 ms and 400 ms for the document, 66 MB in
        // 0.5 s gives about 132 MB per second.
        state.counters["copyMBPerSecond"] =
            double(attachmentBytes) / 1e6 / (std::max(total - documentMs, 1.0) / 1000);
    }
}
BENCHMARK(fullExportFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
