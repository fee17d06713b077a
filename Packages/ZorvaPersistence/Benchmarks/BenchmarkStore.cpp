/*
 * Saves, lists, deletes and exports benchmark rows, with each function going through the store's
 * read or write call. The export reuses the unfiltered listing, so both share one query and one
 * order.
 */
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"

#include "ZorvaPersistence/Records/BenchmarkExport.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// The id settles equal creation times, so repeated reads list such rows in the same order.
constexpr std::string_view allBenchmarksSQL = "SELECT * FROM benchmark ORDER BY createdAt DESC, id";

} // namespace

void saveBenchmark(const ZorvaStore &store, const BenchmarkRecord &record) {
    store.write([&](Database &db) {
        try {
            records::updateByID(db, record);
        } catch (const ZorvaStoreError &error) {
            // Only a missing row leads to the insert; any other store error leaves the write call.
            if (error.errorCase() != ZorvaStoreError::Case::notFound) {
                throw;
            }
            records::insert(db, record);
        }
    });
}

std::vector<BenchmarkRecord> benchmarks(const ZorvaStore &store,
                                        const std::optional<core::ModelRef> &model) {
    auto all = store.read(
        [](Database &db) { return records::fetchAll<BenchmarkRecord>(db, allBenchmarksSQL); });
    // The filter runs in memory after the whole table is read, and erasing keeps the query's
    // order.
    if (model) {
        std::erase_if(
            all, [&](const BenchmarkRecord &benchmark) { return !(benchmark.model == *model); });
    }
    return all;
}

void deleteBenchmark(const ZorvaStore &store, std::string_view id) {
    store.write([&](Database &db) { records::remove<BenchmarkRecord>(db, id); });
}

std::int64_t deleteAllBenchmarks(const ZorvaStore &store) {
    return store.write([](Database &db) {
        // The count is taken in the same write call, directly after the delete it reports on.
        db.execute("DELETE FROM benchmark");
        return db.changesCount();
    });
}

std::string exportBenchmarks(const ZorvaStore &store, ExportFormat format) {
    return render(benchmarks(store, std::nullopt), format);
}

} // namespace zorva::persistence
