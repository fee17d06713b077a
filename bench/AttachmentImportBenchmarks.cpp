// Attachment import: a 20 MB camera photo (30 megapixels) to its stored JPEG, and a 400-page PDF to
// its text, each from the file; time per import and the peak resident memory it added.
#include "PhotoImages.hpp"
#include "ScratchFolder.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QImage>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using zorva::ui::AttachmentImporter;

// The resident set's peak since the last reset, and now, in bytes (Linux).
std::int64_t statusField(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            std::int64_t kilobytes = 0;
            const auto digits = line.find_first_of("0123456789");
            if (digits != std::string::npos) {
                std::from_chars(line.data() + digits, line.data() + line.size(), kilobytes);
            }
            return kilobytes * 1024;
        }
    }
    return 0;
}

// Freed memory goes back to the system first, so the peak counts what the import holds.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A photo-like picture (smooth gradients under fine noise) as the largest JPEG below the
// import limit.
std::string cameraPhoto(int width, int height) {
    const QImage image = zorva::bench::photoLike(width, height, 7, 40, 0, 30, -30);
    for (int quality = 100; quality > 50; quality -= 2) {
        const QByteArray out = zorva::bench::jpegBytes(image, quality);
        if (static_cast<std::size_t>(out.size()) <= AttachmentImporter::maxFileBytes) {
            return out.toStdString();
        }
    }
    std::abort();
}

void write(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `import` once per iteration; reports the peak resident memory it added over the run.
template <class Import>
void measure(benchmark::State &state, Import import) {
    std::int64_t peakAdded = 0;
    for (auto _ : state) {
        resetPeak();
        const std::int64_t before = statusField("VmRSS:");
        auto draft = import();
        benchmark::DoNotOptimize(draft);
        peakAdded = std::max(peakAdded, statusField("VmHWM:") - before);
    }
    state.counters["peakMiB"] = static_cast<double>(peakAdded) / (1 << 20);
}

void BM_ImportPhotoFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const std::string photo = cameraPhoto(6720, 4480);
    write(folder.path() / "IMG_0001.jpg", photo);
    state.counters["fileMiB"] = static_cast<double>(photo.size()) / (1 << 20);
    measure(state, [&] { return AttachmentImporter::draft(folder.path() / "IMG_0001.jpg", {}); });
}
BENCHMARK(BM_ImportPhotoFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pages of about 250 characters: all 400 are read, below the character limit.
void BM_ImportPDFFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const auto path = folder.path() / "manual.pdf";
    zorva::ui::testing::writeLongPDF(path, zorva::ui::testing::markedPages(400, 250));
    state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    measure(state, [&] { return AttachmentImporter::draft(path, {}); });
}
BENCHMARK(BM_ImportPDFFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Dense pages of about 3,000 characters: reading stops after the page that passes 120,000.
void BM_ImportDensePDFFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const auto path = folder.path() / "dense.pdf";
    zorva::ui::testing::writeLongPDF(path, zorva::ui::testing::markedPages(400, 3'000));
    state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    measure(state, [&] { return AttachmentImporter::draft(path, {}); });
}
BENCHMARK(BM_ImportDensePDFFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The composer strip's 240-pixel image of the same photo.
void BM_ThumbnailPhoto(benchmark::State &state) {
    const std::string photo = cameraPhoto(6720, 4480);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(photo.data());
    measure(state, [&] { return zorva::ui::ImageLoader::thumbnail({bytes, photo.size()}, 240); });
}
BENCHMARK(BM_ThumbnailPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
