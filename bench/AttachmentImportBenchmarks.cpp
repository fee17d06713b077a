// Attachment import: a 20 MB camera photo (30 megapixels) to its stored JPEG, and a 400-page PDF to
// its text, each from the file; time per import and the peak resident memory it added.
#include "PeakMemory.hpp"
#include "PhotoImages.hpp"
#include "ScratchFolder.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using zorva::ui::AttachmentImporter;
namespace DesktopImageCodec = zorva::ui::DesktopImageCodec;
namespace bench = zorva::bench;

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

void BM_ImportPhotoFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const std::string photo = cameraPhoto(6720, 4480);
    write(folder.path() / "IMG_0001.jpg", photo);
    state.counters["fileMiB"] = static_cast<double>(photo.size()) / (1 << 20);
    bench::measurePeak(state, [&] {
        return AttachmentImporter::draft(folder.path() / "IMG_0001.jpg", {},
                                         &DesktopImageCodec::downscaledJPEG);
    });
}
BENCHMARK(BM_ImportPhotoFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pages of about 250 characters: all 400 are read, below the character limit.
void BM_ImportPDFFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const auto path = folder.path() / "manual.pdf";
    zorva::ui::testing::writeLongPDF(path, zorva::ui::testing::markedPages(400, 250));
    state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    bench::measurePeak(state, [&] {
        return AttachmentImporter::draft(path, {}, &DesktopImageCodec::downscaledJPEG);
    });
}
BENCHMARK(BM_ImportPDFFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Dense pages of about 3,000 characters: reading stops after the page that passes 120,000.
void BM_ImportDensePDFFile(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-import");
    const auto path = folder.path() / "dense.pdf";
    zorva::ui::testing::writeLongPDF(path, zorva::ui::testing::markedPages(400, 3'000));
    state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    bench::measurePeak(state, [&] {
        return AttachmentImporter::draft(path, {}, &DesktopImageCodec::downscaledJPEG);
    });
}
BENCHMARK(BM_ImportDensePDFFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The composer strip's 240-pixel image of the same photo.
void BM_ThumbnailPhoto(benchmark::State &state) {
    const std::string photo = cameraPhoto(6720, 4480);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(photo.data());
    bench::measurePeak(state, [&] {
        return zorva::ui::ImageLoader::thumbnail({bytes, photo.size()}, 240);
    });
}
BENCHMARK(BM_ThumbnailPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
