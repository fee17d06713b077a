// The Lab's charts in a window mapped on a virtual X server, in both schemes: the usage page's
// day chart and breakdowns over a store file's usage, and the benchmarks history chart, grabbed
// from the screen and compared with references of their own (the X server's pixels, not the
// offscreen renderings the other references hold).
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "RealWindow.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkChart.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace labChartsWindowTests {

using Basis = core::CostEstimate::Basis;

// Runs the event loop until the condition holds or 30 seconds have passed, and returns whether it
// held, so callers can put it in an ASSERT. Work queued on the main thread keeps running during
// the wait.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// A named zone fixes the day boundaries, so a record falls on the same chart day whatever zone the
// test machine is set to.
core::TimeZone chartZone() {
    return *core::TimeZone::named("America/New_York");
}

// Wall-clock time in the chart's zone, not a fixed offset: 9:00 on day 6 lies before the clock
// change and 9:00 on day 8 after it, yet both count as nine in the morning of their own day.
core::Date chartLocal(int day, int hour) {
    core::GregorianCalendar calendar(chartZone());
    return *calendar.date({.year = 2026, .month = 3, .day = day, .hour = hour});
}

// Noon on 10 March 2026 in New York, two days after its clocks went forward.
UsageLabClock chartClock() {
    return UsageLabClock{[] { return chartLocal(10, 12); }, [] { return chartZone(); }};
}

// Holds at most one window at a time, together with the colour scheme it is shown in. Tests record
// usage first, then call show() with their content, then compare what shownPart() cuts from the
// screen.
class LabChartsWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The references hold an X server's pixels, so on another platform plugin this fatal check
        // ends the test before its body runs.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ::zorva::testing::pinScreenshotEnvironment();
        // Numbers and dates are part of the compared pixels, so the locale must not come from the
        // machine.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    // A failed ASSERT leaves a test before its own reset, so the window is closed here as well,
    // while the fixture's model is still alive.
    void TearDown() override { frame.reset(); }

    // Writes one request at 9:00 on the given day of the chart's month straight into the store.
    // Call it before the page is built, so that the page's load finds the rows.
    void record(const std::string &id, int day, core::ProviderKind provider, std::string model,
                std::int64_t input, std::int64_t output, double cost) {
        persistence::UsageRecord row;
        row.id = id;
        row.date = chartLocal(day, 9);
        row.provider = provider;
        row.modelID = std::move(model);
        row.inputTokens = input;
        row.outputTokens = output;
        row.costUSD = cost;
        row.costBasis = Basis::estimatedFromUsage;
        persistence::recordUsage(*store, row);
    }

    // A window of its own in the given scheme, with `content` filling it.
    void show(QWidget *content, bool dark, QSize size) {
        // The old window goes before the scheme it was shown in, and the new scheme is in place
        // before the new frame exists. The content was built by the caller before the switch, so
        // it has to follow the change of scheme.
        frame.reset();
        scheme.reset();
        scheme.emplace(testing::ApplicationScheme::of(dark), true);
        frame = std::make_unique<QWidget>();
        frame->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // From here the frame owns the content, so resetting the frame deletes it and the caller
        // must not.
        content->setParent(frame.get());
        layout->addWidget(content);
        // A fixed size keeps the layout, and with it the size of the grabbed part, equal to the
        // reference.
        frame->setFixedSize(size);
        frame->move(0, 0);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }

    // `chart` as the screen shows it, once the screen shows the window as it paints.
    [[nodiscard]] QImage shownPart(QWidget &chart) {
        // A layout that settles can ask its parent to lay out again, so pending requests are
        // delivered in several rounds before positions are read.
        for (int level = 0; level < 12; ++level) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        // A grab taken too early could still hold older pixels. This is an EXPECT because a
        // function that returns a value cannot use ASSERT.
        EXPECT_TRUE(testing::shownAsPainted(*frame));
        return testing::grabShown(*frame).copy(
            QRect(chart.mapTo(frame.get(), QPoint(0, 0)), chart.size()));
    }

    // Declared before the frame, so that on destruction the window goes first and the scheme after
    // it.
    std::optional<testing::ApplicationScheme> scheme;
    std::unique_ptr<QWidget> frame;
};

// The six rows give four requests to one provider and two to the other, two requests to each of
// three models, and days 4, 5 and 7 without usage. Costs add up to 0.55 and 0.20 by provider.
TEST_F(LabChartsWindow, TheUsageChartsMatchTheirX11References) {
    record("a", 2, core::ProviderKind::openAI, "gpt-4o", 12'000, 2'100, 0.21);
    record("b", 3, core::ProviderKind::anthropic, "claude-sonnet-4", 8'000, 1'400, 0.12);
    record("c", 6, core::ProviderKind::openAI, "gpt-4o-mini", 30'000, 4'800, 0.05);
    record("d", 8, core::ProviderKind::anthropic, "claude-sonnet-4", 5'000, 900, 0.08);
    record("e", 9, core::ProviderKind::openAI, "gpt-4o", 16'000, 2'600, 0.27);
    record("f", 10, core::ProviderKind::openAI, "gpt-4o-mini", 9'000, 1'500, 0.02);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto *page = new UsageLabView(*model, chartClock());
        show(page, dark, QSize(560, 900));
        // The usage arrives some time after the page is shown. A total of six also proves that the
        // loaded range reaches back to the row of day 2.
        ASSERT_TRUE(soon([&] {
            const auto &loaded = page->controller().state().loaded;
            return loaded && loaded->total.requests == 6;
        }));
        for (const char *name : {"usage-day-chart", "usage-by-provider", "usage-by-model"}) {
            SCOPED_TRACE(name);
            auto *chart = page->findChild<QWidget *>(QString::fromUtf8(name));
            ASSERT_NE(chart, nullptr);
            // Scrolls again on each try, since a late layout can move the chart. The visible
            // region is clipped by the scroll area, so it equals the chart's rectangle only when
            // no edge is cut off.
            ASSERT_TRUE(soon([&] {
                page->scrollArea()->ensureWidgetVisible(chart, 0, 0);
                return chart->isVisible() && chart->visibleRegion().boundingRect() == chart->rect();
            }));
            // Dropping the six characters of "usage-" turns "usage-day-chart" into
            // "usage-window-day-chart-dark" or its light twin.
            const QString reference = QStringLiteral("usage-window-") +
                                      QString::fromUtf8(name).mid(6) +
                                      (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            EXPECT_TRUE(::zorva::testing::matchesReference(
                shownPart(*chart), QStringLiteral(ZORVA_SCREENSHOT_DIR), reference));
        }
        // Deletes this page before the next round builds its own, which happens ahead of the call
        // to show().
        frame.reset();
    }
}

TEST_F(LabChartsWindow, TheBenchmarksChartMatchesItsX11References) {
    // As the page numbers them, newest first.
    const std::vector<BenchmarkBar> bars{{.id = "r4",
                                          .label = QStringLiteral("1. Qwen3 0.6B"),
                                          .kind = QStringLiteral("Warm"),
                                          .value = 48.3},
                                         {.id = "r3",
                                          .label = QStringLiteral("2. Qwen3 0.6B"),
                                          .kind = QStringLiteral("Cold"),
                                          .value = 31.7},
                                         {.id = "r2",
                                          .label = QStringLiteral("3. Llama 3.2 1B"),
                                          .kind = QStringLiteral("Warm"),
                                          .value = 22.9},
                                         {.id = "r1",
                                          .label = QStringLiteral("4. Llama 3.2 1B"),
                                          .kind = QStringLiteral("Cold"),
                                          .value = 12.4}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto *chart = new BenchmarkChartCard();
        chart->setBars(bars);
        // The bars are set first, so the height hint is asked of a card that already holds all
        // four.
        show(chart, dark, QSize(560, chart->sizeHint().height()));
        EXPECT_EQ(chart->annotations().size(), 4U);
        EXPECT_TRUE(::zorva::testing::matchesReference(
            shownPart(*chart), QStringLiteral(ZORVA_SCREENSHOT_DIR),
            dark ? QStringLiteral("benchmarks-window-chart-dark")
                 : QStringLiteral("benchmarks-window-chart-light")));
        frame.reset();
    }
}

} // namespace labChartsWindowTests
} // namespace
} // namespace zorva::ui
