// The on-device catalogue side: file digests against OpenSSL's own rate, full verification,
// registry queries, catalogue decoding and merging, and the store's listing.
#include "ScratchFolder.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::local;

// The cast comes before the shift, so sizes such as 16 * gib are computed in 64 bits; they would
// overflow a 32-bit int.
constexpr std::int64_t gib = std::int64_t{1} << 30;

// The folder is made on the first call and shared by the benchmarks that write files, so each of
// them works under a subfolder or file name of its own.
const fs::path &scratch() {
    static const bench::ScratchFolder folder("zorva-bench-catalog");
    return folder.path();
}

// Unset means 4 GiB; a value of "2" gives 2,147,483,648 bytes, and text that is not a number
// counts as 0. The variable is read again on each call, while bigFile() writes its file once, so
// the value must not change while the program runs.
std::int64_t digestFileBytes() {
    const char *text = std::getenv("ZORVA_BENCH_DIGEST_GIB");
    return (text ? std::atoll(text) : 4) * gib;
}

// One file of pseudo-random bytes, written once and then read from the page cache.
const fs::path &bigFile() {
    static const fs::path path = [] {
        const fs::path file = scratch() / "weights.bin";
        std::vector<char> block(FileDigest::chunkBytes);
        // The three shifts below are a xorshift generator. Its state must not start at zero, since
        // it would then stay zero; the fixed seed makes the bytes the same in every run.
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        std::ofstream out(file, std::ios::binary);
        // Whole blocks are written, so the file is exactly digestFileBytes() long only if
        // chunkBytes divides that size evenly. The card in the verification benchmark and the byte
        // rates state that length.
        for (std::int64_t written = 0; written < digestFileBytes();
             written += static_cast<std::int64_t>(block.size())) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // The stream is closed as the lambda returns, before the path is handed out, so readers
        // find the data flushed.
        return file;
    }();
    return path;
}

// Gives the ceiling to compare FileDigest with: one context takes the same chunk-sized buffer
// again and again. Setup and finalisation stay outside the loop, so the time is that of hashing
// alone, with no file reads.
void BM_OpenSSLSHA256OverMemory(benchmark::State &state) {
    std::vector<unsigned char> buffer(FileDigest::chunkBytes, 0x5A);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (auto _ : state) {
        EVP_DigestUpdate(context, buffer.data(), buffer.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_OpenSSLSHA256OverMemory)->MinTime(2.0);

void BM_FileDigestSHA256PageCached(benchmark::State &state) {
    const fs::path &file = bigFile();
    (void)FileDigest::sha256(file, [] { return true; }); // warms the page cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileDigest::sha256(file, [] { return true; }));
    }
    state.SetBytesProcessed(state.iterations() * digestFileBytes());
}
// The count is fixed because one pass already reads the whole file: three passes hash 12 GiB at
// the default size.
BENCHMARK(BM_FileDigestSHA256PageCached)->Unit(benchmark::kMillisecond)->Iterations(3);

// An installed model of two weight files that are hard links to the one cached file.
void BM_VerifyInstalledTwoFileModel(benchmark::State &state) {
    const fs::path &file = bigFile();
    // Both links have the same content, so one digest computed before the timing serves both file
    // entries. This pass also brings the file into the page cache.
    const std::string digest = FileDigest::sha256(file, [] { return true; });
    const ModelStore store(scratch() / "Models");
    store.prepare();
    const fs::path folder = store.root() / "big";
    fs::create_directories(folder);
    LocalModelCard card;
    card.id = "big";
    card.revision = std::string(40, 'a');
    for (const char *name : {"model-1.safetensors", "model-2.safetensors"}) {
        // If the function runs again in the same process, the links are already there. The
        // error-code overload keeps that from throwing.
        std::error_code ignored;
        fs::create_hard_link(file, folder / name, ignored);
        card.files.push_back(LocalModelFile{name, digestFileBytes(), digest, std::nullopt});
    }
    // Each link counts in full: 8 GiB at the default size, though the disk holds the data once.
    card.totalBytes = 2 * digestFileBytes();
    ModelStore::writeCard(card, folder / ".zorva");
    ModelStore::writeInstallRecord({core::now(), card.revision, std::nullopt}, folder / ".zorva");
    for (auto _ : state) {
        const auto result = store.verifyInstalled("big", [] { return true; });
        // Marks the run as failed, so that no rate is reported for a model that did not pass.
        if (!result.isIntact()) {
            state.SkipWithError("the model did not verify");
        }
    }
    state.SetBytesProcessed(state.iterations() * card.totalBytes);
}
BENCHMARK(BM_VerifyInstalledTwoFileModel)->Unit(benchmark::kMillisecond)->Iterations(2);

// The index alone decides the card's contents, so equal indexes give equal cards. Family and
// architecture alternate together, and every third card is both named "Coder" and tagged "coding".
// Card 0 is a Qwen "Coder", card 1 a Llama "Chat".
LocalModelCard benchCard(int i) {
    LocalModelCard card;
    card.id = "model-" + std::to_string(i);
    card.displayName = "Model " + std::to_string(i) + (i % 3 == 0 ? " Coder" : " Chat");
    card.family = i % 2 == 0 ? "Qwen" : "Llama";
    card.publisher = "Maker";
    card.repo = "maker/model-" + std::to_string(i);
    card.revision = std::string(40, 'a');
    card.architecture = i % 2 == 0 ? "qwen2" : "llama";
    card.quantization = "4-bit";
    card.parameterCount = 1'000'000'000LL + i;
    card.licenseID = "apache-2.0";
    card.licenseURL = "https://example.com/license";
    card.files = {
        LocalModelFile{"config.json", 1000, std::string(64, '1'), std::nullopt},
        LocalModelFile{"model.safetensors", 500'000'000LL + i, std::string(64, '2'), std::nullopt}};
    // Summed from the entries so that the total agrees with them: 500,001,000 for card 0.
    card.totalBytes = card.files[0].size + card.files[1].size;
    card.contextLength = 32768;
    card.capabilities = {core::Capability::text};
    card.minimumDeviceMemoryGB = 8;
    card.tags = {"general", i % 3 == 0 ? "coding" : "multilingual"};
    return card;
}

// Ids depend only on the index, so two catalogues of the same count hold the same ids whatever
// their origins.
ModelCatalog catalogOf(int count, ModelCatalog::Origin origin) {
    std::vector<ModelCatalog::Entry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({benchCard(i), origin});
    }
    return ModelCatalog(core::now(), std::move(entries));
}

void BM_RegistryQueryText500(benchmark::State &state) {
    const ModelRegistry registry(catalogOf(500, ModelCatalog::Origin::bundled), {});
    for (auto _ : state) {
        // Multiples of six carry both "Coder" and "Qwen" in their fields: 84 of the 500 cards. The
        // registry is built before the loop, so only the query is timed.
        benchmark::DoNotOptimize(registry.query("coder qwen", ModelRegistry::Filter::none(),
                                                ModelRegistry::Sort::name, true, {}));
    }
}
BENCHMARK(BM_RegistryQueryText500)->Unit(benchmark::kMicrosecond);

void BM_RegistryQueryFitsDevice500(benchmark::State &state) {
    const ModelRegistry registry(catalogOf(500, ModelCatalog::Origin::bundled), {});
    ModelRegistry::Filter filter;
    // The runtime names llama and qwen2, the two architectures that benchCard() gives out.
    filter.fitsDevice = ModelRegistry::DeviceContext{
        DeviceFacts{DeviceFacts::Platform::linux, "Box", "6.8", 16 * gib},
        MemoryReading{16 * gib, 8 * gib, std::nullopt}, ThermalLevel::nominal,
        RuntimeSupport{"Runtime", {"llama", "qwen2"}, {}}};
    for (auto _ : state) {
        // Empty text and no sort order leave the device filter as the main difference from the
        // text query above.
        benchmark::DoNotOptimize(registry.query("", filter, std::nullopt, true, {}));
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_RegistryQueryFitsDevice500)->Unit(benchmark::kMicrosecond);

// A catalogue file of just under 4 MiB: valid cards with long notes.
std::string fourMiBCatalogue() {
    std::vector<ModelCatalog::Entry> entries;
    std::string fits;
    for (int i = 0;; ++i) {
        LocalModelCard card = benchCard(i);
        card.notes = std::string(1500, 'n');
        entries.push_back({card, ModelCatalog::Origin::bundled});
        // Encoding the whole list after every card would make the cost grow much faster, so the
        // size is tested only at 10, 20, 30 cards and so on.
        if (i % 10 == 9) {
            std::string data = ModelCatalog(core::now(), entries).encoded();
            // The first encoding over the limit is dropped and the one before it returned. The
            // result is therefore the largest multiple of ten cards that fits, or an empty string
            // if the first ten were already too large.
            if (data.size() > ModelCatalog::maxFileBytes) {
                return fits;
            }
            fits = std::move(data);
        }
    }
}

void BM_DecodeCatalogue4MiB(benchmark::State &state) {
    const std::string data = fourMiBCatalogue();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ModelCatalog::decode(data, ModelCatalog::Origin::onlineCatalog));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_DecodeCatalogue4MiB)->Unit(benchmark::kMillisecond);

void BM_Merge200Cards(benchmark::State &state) {
    const ModelCatalog shipped = catalogOf(200, ModelCatalog::Origin::bundled);
    const ModelCatalog online = catalogOf(200, ModelCatalog::Origin::onlineCatalog);
    for (auto _ : state) {
        // Both sides hold the ids model-0 to model-199, so each online card meets a shipped one
        // with the same id and none is new.
        benchmark::DoNotOptimize(shipped.merging(online));
    }
}
BENCHMARK(BM_Merge200Cards)->Unit(benchmark::kMicrosecond);

void BM_StoreModels50(benchmark::State &state) {
    const ModelStore store(scratch() / "Listing");
    store.prepare();
    for (int i = 0; i < 50; ++i) {
        LocalModelCard card = benchCard(i);
        // Replaces the sizes from benchCard() with those of the files written below: 2 bytes of
        // "{}" and 4 of "wwww", 6 in total. The digests are placeholders that do not match the
        // contents, so this folder suits listing but not verification.
        card.files = {LocalModelFile{"config.json", 2, std::string(64, '1'), std::nullopt},
                      LocalModelFile{"model.safetensors", 4, std::string(64, '2'), std::nullopt}};
        card.totalBytes = 6;
        const fs::path folder = store.root() / card.id;
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the card is written.
        std::ofstream(folder / "config.json") << "{}";
        std::ofstream(folder / "model.safetensors") << "wwww";
        ModelStore::writeCard(card, folder / ".zorva");
        ModelStore::writeInstallRecord({core::now(), card.revision, std::nullopt},
                                       folder / ".zorva");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.models());
    }
}
BENCHMARK(BM_StoreModels50)->Unit(benchmark::kMillisecond);

} // namespace
