// Logos: painting 300 of them, marks (template and colour) and symbols mixed, into an image at
// device ratio 1 and 2; "first" starts from an empty glyph cache each iteration, "cached" paints
// from a warm one.
#include "MachineLoad.hpp"
#include "TimedApplication.hpp"
#include "ZorvaUI/Shared/LogoCatalog.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zorva::core::ProviderKind;
using zorva::ui::LogoCatalog;
using zorva::ui::ProviderLogo;

// Sizes are in logical units. With a gap of 4, a cell takes 32, so 300 logos in 20 columns fill 15
// rows, or 640 by 480 before the device ratio is applied.
constexpr int logos = 300;
constexpr int side = 28;
constexpr int columns = 20;

// An entry without a mark stands for a symbol, which its provider selects. The entries with a mark
// all carry the same provider.
struct Logo {
    std::optional<LogoCatalog::Mark> mark;
    ProviderKind provider;
};

// Every catalogue mark and the four symbols, in turn.
std::vector<Logo> mixed() {
    std::vector<Logo> all;
    const ProviderKind symbols[] = {ProviderKind::custom, ProviderKind::mlx,
                                    ProviderKind::appleFoundation, ProviderKind::openAI};
    std::size_t asset = 0;
    for (int i = 0; all.size() < logos; ++i) {
        // Positions 3, 7, 11 and 15 take the four symbols in order, and then the cycle starts
        // again. Of 300 entries, 75 are symbols and 225 are marks.
        if (i % 4 == 3) {
            all.push_back({std::nullopt, symbols[(i / 4) % 4]});
            continue;
        }
        // Marks have a counter of their own, so the symbol positions don't skip names. It wraps
        // round at the end of the catalogue, which must not be empty because its size is the
        // divisor.
        const std::string_view name = LogoCatalog::assets()[asset++ % LogoCatalog::assets().size()];
        all.push_back({LogoCatalog::Mark{std::string(name), !LogoCatalog::isColorAsset(name), ""},
                       ProviderKind::openRouter});
    }
    return all;
}

// Works in logical coordinates and leaves the scaling to the canvas's device ratio. Logo 23, for
// example, sits in column 3 of row 1, at x = 96 and y = 32.
void paintAll(QImage &canvas, const std::vector<Logo> &all) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int x = static_cast<int>(i % columns) * (side + 4);
        const int y = static_cast<int>(i / columns) * (side + 4);
        ProviderLogo::paint(painter, QRectF(x, y, side, side), all[i].mark, all[i].provider,
                            zorva::design::ColorScheme::light);
    }
}

void paintLogos(benchmark::State &state) {
    const double ratio = static_cast<double>(state.range(0));
    const bool first = state.range(1) == 1;
    const std::vector<Logo> all = mixed();
    const int rows = (logos + columns - 1) / columns;
    QImage canvas(static_cast<int>(columns * (side + 4) * ratio),
                  static_cast<int>(rows * (side + 4) * ratio), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    // Drops the glyphs that an earlier case may have left, then paints once outside the timing so
    // that the "cached" cases start warm.
    ProviderLogo::clearCache();
    paintAll(canvas, all);
    for (auto _ : state) {
        if (first) {
            // Emptying the cache is kept out of the time; filling it again while painting is what
            // "first" measures.
            state.PauseTiming();
            ProviderLogo::clearCache();
            state.ResumeTiming();
        }
        // The fill is timed in both variants. It gives each pass the same opaque background
        // instead of the previous pass's pixels.
        canvas.fill(Qt::white);
        paintAll(canvas, all);
        benchmark::ClobberMemory();
    }
    state.counters["logos"] = logos;
    // An inverted rate is time per item: a pass of 3 ms over 300 logos gives 10 microseconds for
    // each.
    state.counters["per_logo_us"] =
        benchmark::Counter(static_cast<double>(logos) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["load_avg"] = zorva::bench::loadAverage();
    state.SetLabel(first ? "first" : "cached");
}

BENCHMARK(paintLogos)
    ->ArgNames({"ratio", "first"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
