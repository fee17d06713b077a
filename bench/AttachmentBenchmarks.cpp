/*
 * Times reading one stored attachment back from a ZorvaStore: a fixture writes the blob once,
 * outside the timed loop, then each iteration fetches it through its record.
 */
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace zorva::persistence;

// A store in a private temporary folder holding one attachment of `size` bytes.
struct StoreWithBlob {
    explicit StoreWithBlob(std::size_t size) {
        // 26'214'400 equals 25 << 20, the larger size registered below.
        store = std::make_unique<ZorvaStore>(folder / "zorva.sqlite", std::nullopt,
                                             ZorvaStore::Options(26'214'400, 500));
        store->write([](Database &db) {
            // The message names conversation C and the attachment names message M, so the rows go
            // in parent first.
            db.execute("INSERT INTO conversation(id, title, createdAt, updatedAt, model,"
                       " parameters, truncationStrategy) VALUES ('C', '', 0, 0, '{}', '{}',"
                       " 'dropOldest')");
            db.execute("INSERT INTO message(id, conversationID, role, status, createdAt,"
                       " updatedAt) VALUES ('M', 'C', 'user', 'complete', 0, 0)");
        });
        Blob bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast keeps the low byte: i = 2 gives 262 - 256 = 6. As 131 is odd, all 256
            // values appear before the pattern repeats.
            bytes[i] = static_cast<std::uint8_t>(i * 131);
        }
        record = addAttachment(
            *store, "M",
            AttachmentDraft(AttachmentKind::image, "a.png", "image/png", bytes, std::nullopt),
            zorva::core::now());
    }

    // Declared before the store so it is destroyed after it, once the store has let go of its
    // file.
    testing::TemporaryDirectory folder;
    std::unique_ptr<ZorvaStore> store;
    AttachmentRecord record;
};

// Reading an attachment of the largest accepted size (25 MiB) and of a typical photo (3 MiB).
void readAttachment(benchmark::State &state) {
    const StoreWithBlob fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = attachmentData(*fixture.store, fixture.record);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Total bytes over all iterations, from which the library reports throughput comparable
    // between the two sizes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(readAttachment)->Arg(3 << 20)->Arg(25 << 20)->Unit(benchmark::kMillisecond);

} // namespace
