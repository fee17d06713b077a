// Paint costs of the design controls on the offscreen platform: a scrolling list of
// message-sized cards, a scheme switch over it, and one frame of each animated graphic.
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace zorva::design;
using Clock = std::chrono::steady_clock;

constexpr int listLength = 1000;

// A message bubble's worth of content: a card about 600 by 120 points with three lines of text
// and a row of badges.
QWidget *messageCard(int index) {
    // The card is returned without a parent, so the caller has to put it in a layout that gives it
    // an owner.
    auto *card = new ZorvaCard;
    card->setFixedWidth(600);
    auto *text = new ZorvaText(
        QStringLiteral("Message %1. The answer arrives as a few lines of plain text, wrapped to "
                       "the width of the card, with a row of badges under it naming the model, "
                       "the time it took and what it cost.")
            .arg(index),
        ZorvaFont::body(), ZorvaColor::textPrimary);
    text->setMaxLines(3);
    card->addContent(text);
    auto *badges = new QWidget;
    auto *flow = new FlowLayout(8, badges);
    flow->addWidget(new ZorvaBadge(QStringLiteral("model-7b"), QStringLiteral("cpu")));
    flow->addWidget(
        new ZorvaBadge(QStringLiteral("1.2 s"), QStringLiteral("clock"), ZorvaBadge::Tone::cyan));
    flow->addWidget(
        new ZorvaBadge(QStringLiteral("$0.002"), std::nullopt, ZorvaBadge::Tone::accent));
    card->addContent(badges);
    return card;
}

// A window with the whole list built and laid out, ready to be painted into an image. The
// benchmarks move its scroll bar or change its scheme, then call paint().
struct ScrollingList {
    QScrollArea area;
    ZorvaAppearance appearance;

    explicit ScrollingList(bool dark) {
        // Has no parent until setWidget() hands it to the scroll area, which then owns it and the
        // cards in it.
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setSpacing(8);
        for (int i = 0; i < listLength; ++i) {
            cards.push_back(messageCard(i));
            column->addWidget(cards.back());
        }
        // Both overrides are set before the window is shown, so the first layout already has the
        // chosen scheme and motion setting.
        appearance.setSchemeOverride(dark ? ColorScheme::dark : ColorScheme::light);
        appearance.setReduceMotionOverride(true);
        area.setWidget(list);
        area.setWidgetResizable(true);
        appearance.install(&area);
        area.resize(640, 900);
        area.show();
        // Delivers the pending show and layout events. Without them the card positions and the
        // scroll bar's range might not be final when the first sample is taken.
        QApplication::processEvents();
    }

    // Paints what the viewport shows, card by card, as the window's repaint does: the
    // background, then each card that intersects the visible rectangle.
    void paint(QImage &target) {
        QPainter painter(&target);
        QWidget *viewport = area.viewport();
        painter.fillRect(QRect(QPoint(0, 0), viewport->size()),
                         viewport->palette().color(QPalette::Window));
        const QWidget *list = area.widget();
        // The list's position is negative once scrolled, so negating it gives the visible part in
        // the list's own coordinates. At position (0, -400) the visible part starts at y = 400,
        // and a card at y = 520 is drawn at y = 120 of the image.
        const QRect visible(-list->pos(), viewport->size());
        for (QWidget *card : cards) {
            // All cards are tested but only those in view are drawn, so the painting cost follows
            // the viewport and not the list's length.
            if (card->geometry().intersects(visible)) {
                card->render(&painter, card->pos() + list->pos(), QRegion(), QWidget::DrawChildren);
            }
        }
    }

    // Pointers only: the cards belong to the list widget inside the scroll area.
    std::vector<QWidget *> cards;
};

// The share of one core a graphic takes when it draws `rate` frames a second.
double coreShare(Clock::time_point begin, benchmark::IterationCount frames, double rate) {
    // A frame that takes 0.5 ms at 30 frames a second gives 0.0005 * 30 = 0.015, or 1.5% of a
    // core.
    const double perFrame =
        std::chrono::duration<double>(Clock::now() - begin).count() / static_cast<double>(frames);
    return perFrame * rate;
}

// Takes the vector by value, so sorting leaves the caller's samples in order. The rank is rounded
// down: with 400 samples, 0.99 * 399 = 395.01 picks index 395. At least one value is needed, since
// size() - 1 would wrap around on an empty vector.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// One scroll step: move by 40 points and paint what the viewport shows.
void BM_ListScrollStep(benchmark::State &state) {
    const double ratio = static_cast<double>(state.range(0));
    const bool dark = state.range(1) != 0;
    ScrollingList list(dark);
    // The image is sized in device pixels, and the ratio set next lets the painting code go on
    // working in points.
    QImage target(list.area.viewport()->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    QScrollBar *bar = list.area.verticalScrollBar();
    std::vector<double> samples;
    int position = 0;
    for (auto _ : state) {
        // Wraps to the top near the end of the list. The lower bound of 1 avoids a modulo by zero
        // when there is nothing to scroll.
        position = (position + 40) % std::max(1, bar->maximum());
        const auto start = Clock::now();
        bar->setValue(position);
        list.paint(target);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(seconds * 1000.0);
        // Reports the same span that goes into the percentiles, the scroll and the paint, so the
        // benchmark's manual time leaves out the bookkeeping.
        state.SetIterationTime(seconds);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
}
BENCHMARK(BM_ListScrollStep)
    ->ArgNames({"ratio", "dark"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

// A scheme switch over the whole list: every card repaints, nothing is rebuilt.
void BM_ListSchemeSwitch(benchmark::State &state) {
    ScrollingList list(false);
    QImage target(list.area.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    bool dark = false;
    for (auto _ : state) {
        // The list starts out light and the flag is flipped first, so every iteration, including
        // the first, is a real change of scheme.
        dark = !dark;
        list.appearance.setSchemeOverride(dark ? ColorScheme::dark : ColorScheme::light);
        list.paint(target);
        // Handles the events that the switch left queued, so their cost falls within the same
        // iteration.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ListSchemeSwitch)->Unit(benchmark::kMillisecond);

void BM_OrbitActivityFrame(benchmark::State &state) {
    const double ratio = static_cast<double>(state.range(0));
    QImage target(QSize(28, 28) * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    double phase = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        // Steps through a cycle in 48 frames and wraps, so the phase stays at or above 0 and below
        // 1.
        phase = std::fmod(phase + 1.0 / 48.0, 1.0);
        // Clears the previous frame, which would otherwise show through and pile up in the
        // transparent image.
        target.fill(Qt::transparent);
        QPainter painter(&target);
        OrbitActivity::frame(painter, QRectF(0, 0, 28, 28), phase, ColorScheme::dark);
    }
    // At 30 frames a second.
    state.counters["core_share"] = coreShare(begin, state.iterations(), 30.0);
}
BENCHMARK(BM_OrbitActivityFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StarfieldTwinkleFrame(benchmark::State &state) {
    const double ratio = static_cast<double>(state.range(0));
    QImage target(QSize(1180, 780) * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    double time = 1000;
    const auto begin = Clock::now();
    for (auto _ : state) {
        // Advances by one frame's time at the 12 frames a second that the core share below
        // assumes.
        time += 1.0 / 12.0;
        QPainter painter(&target);
        Starfield::paint(painter, QRectF(0, 0, 1180, 780), 1.0, 7, time, ColorScheme::dark, false);
    }
    // At 12 frames a second.
    state.counters["core_share"] = coreShare(begin, state.iterations(), 12.0);
}
BENCHMARK(BM_StarfieldTwinkleFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt chooses its platform when this object is built, so the variable has to be set before it.
    // The 0 passed above keeps a platform that the caller has already chosen.
    QApplication app(argc, argv);
    // The style and layout set-up comes before the benchmarks run, so the widgets they create find
    // it in place.
    zorva::design::applyZorvaStyle();
    zorva::design::settleLayoutsBeforePaint();
    initZorvaResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
