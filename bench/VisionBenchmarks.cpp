/*
 * Measures the time and peak heap use of turning a 12-megapixel JPEG into a prepared image, and
 * the time of drawing the synthetic test images. The C allocation functions are replaced by
 * wrappers that call glibc's own entry points and keep two process-wide counters, live bytes and
 * their peak. The JPEG benchmark resets the peak before each decode and reads it afterwards, so
 * memory taken by other threads during a decode counts too.
 */
#include "ZorvaLocal/VisionPreprocessor/VisionPreprocessor.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>

// Every heap allocation of the process, the image libraries' included, passes through here so
// that a benchmark can read the peak of live bytes while it decodes.
extern "C" {
// The wrappers must call these glibc entry points, since calling malloc from inside malloc would
// recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Both counters are constant-initialized, so allocations made by static constructors before main
// already find them ready.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Counts the usable size of the block, not the requested one, because free receives only a pointer
// and must subtract the same amount that was added. Null adds nothing.
void *counted(void *pointer) {
    if (pointer != nullptr) {
        // fetch_add returns the total before the addition, so the size is added once more: 100
        // live bytes and a 24-byte block give 124.
        const auto now =
            liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer))) +
            static_cast<std::int64_t>(malloc_usable_size(pointer));
        auto peak = peakBytes.load();
        // A failed exchange reloads peak, so the loop ends once this thread has stored its total
        // or another has stored one at least as high.
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return pointer;
}

void uncounted(void *pointer) {
    if (pointer != nullptr) {
        liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
    }
}

} // namespace

extern "C" {
void *malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}
void *calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}
void *realloc(void *pointer, std::size_t size) {
    // The size has to be read before the call, since the old block may be gone afterwards.
    uncounted(pointer);
    void *moved = __libc_realloc(pointer, size);
    // A null result for size 0 is no failure: glibc has freed the block, so it stays subtracted.
    if (moved == nullptr && size != 0) {
        counted(pointer); // the old block stays
        return nullptr;
    }
    return counted(moved);
}
void free(void *pointer) {
    uncounted(pointer);
    __libc_free(pointer);
}
void *memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    void *pointer = __libc_memalign(alignment, size);
    // Failure is reported through the return value, and *out is left as it was.
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = counted(pointer);
    return 0;
}
}

namespace {

using namespace zorva::local;

constexpr std::int64_t photoWidth = 4000;
constexpr std::int64_t photoHeight = 3000;

// A 12-megapixel photograph stand-in with the orientation tag: smooth gradients under fine
// noise, so the entropy coder has a photo's work to do.
std::vector<std::uint8_t> photo(int orientation) {
    BitmapImage image{photoWidth, photoHeight, {}};
    image.pixels.resize(static_cast<std::size_t>(photoWidth * photoHeight) * 4);
    // The fixed seed gives the same pixels, and so the same work, on every run.
    std::minstd_rand noise(12);
    for (std::int64_t y = 0; y < photoHeight; ++y) {
        for (std::int64_t x = 0; x < photoWidth; ++x) {
            std::uint8_t *p = image.pixel(x, y);
            const auto grain = static_cast<std::int64_t>(noise() % 24);
            // Multiplying first keeps the integer gradient fine: x = 2000 gives 100, x = 3999
            // gives 199, and grain of at most 23 brings that to 222.
            p[0] = static_cast<std::uint8_t>(
                std::min<std::int64_t>(255, x * 200 / photoWidth + grain));
            p[1] = static_cast<std::uint8_t>(
                std::min<std::int64_t>(255, y * 200 / photoHeight + grain));
            p[2] =
                static_cast<std::uint8_t>(std::min<std::int64_t>(255, (x + y) % 256 / 2 + grain));
            p[3] = 255;
        }
    }
    VisionTestImages::Properties properties;
    properties.lossyCompressionQuality = 0.85;
    properties.orientation = orientation;
    return VisionTestImages::encode(image, "public.jpeg", properties).value();
}

void BM_TwelveMegapixelJPEGTo1024(benchmark::State &state) {
    const auto jpeg = photo(static_cast<int>(state.range(0)));
    const VisionPreprocessor preprocessor(VisionLimits::conservative());
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = liveBytes.load();
        // Starting the peak at the current live count leaves the JPEG and other standing memory
        // out of the difference.
        peakBytes.store(before);
        const auto prepared = preprocessor.prepare(jpeg, 1);
        peak = std::max(peak, peakBytes.load() - before);
        benchmark::DoNotOptimize(prepared.image.pixels.data());
    }
    // Three bytes a pixel make 36 MB for the full-size image, so a peak of 18 MB is reported as a
    // share of 0.5.
    const double fullRGB = static_cast<double>(photoWidth * photoHeight * 3);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["full_rgb_MB"] = fullRGB / 1e6;
    state.counters["peak_share_of_full"] = static_cast<double>(peak) / fullRGB;
    state.counters["jpeg_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}
// The argument is the orientation tag: 6 turns the result a quarter.
BENCHMARK(BM_TwelveMegapixelJPEGTo1024)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_BenchmarkTestImages(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(VisionTestImages::solid(VisionTestImages::red, 384));
        benchmark::DoNotOptimize(VisionTestImages::chart(768, 512));
        benchmark::DoNotOptimize(VisionTestImages::textPage(768, 512));
    }
}
BENCHMARK(BM_BenchmarkTestImages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
