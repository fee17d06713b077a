/*
 * Checks the usage page from stored rows to shown widgets, under a fixed clock and time zone. A
 * test writes rows into the fixture's store, and a reading brings them into the controller's
 * state, which the page's blocks show. Readings and exports finish asynchronously, so a test waits
 * on the state or a widget before it checks figures. Failures are forced by renaming the usage
 * table through a second database connection. The later tests keep hold of the page's widgets
 * across readings and compare their pixels with charts built afresh from the same figures.
 */
#include "AppModelFixture.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageCharts.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAction>
#include <QFontMetricsF>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace usageLabTests {

using Basis = core::CostEstimate::Basis;
using Loaded = UsageLabState::Loaded;
using Period = UsageLabState::Period;

// The wait runs the event loop between checks, which lets results posted back to this thread
// arrive. It returns as soon as the condition holds and gives false after 30 seconds, so the long
// limit costs time only when a test fails.
bool eventually(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The page's clock and zone for every test here: noon on 29 April 2026 in New York, whose
// clocks went forward on 8 March.
core::TimeZone usageZone() {
    return *core::TimeZone::named("America/New_York");
}

// Reads the fields as wall-clock time in the test zone, so the same hour is a different offset
// from UTC before and after 8 March. The result is dereferenced unchecked: the fields must name a
// time the calendar can resolve.
core::Date usageLocal(int year, int month, int day, int hour = 0, int minute = 0) {
    core::GregorianCalendar calendar(usageZone());
    return *calendar.date(
        {.year = year, .month = month, .day = day, .hour = hour, .minute = minute});
}

// Both parts are functions that return the same answer at each call, so period starts and chart
// ranges do not depend on the day or the machine the tests run on.
UsageLabClock usageClock() {
    return UsageLabClock{[] { return usageLocal(2026, 4, 29, 12); }, [] { return usageZone(); }};
}

// Cost and basis are passed separately because the tests need pairs that do not follow from each
// other, such as an estimated basis with no cost yet. The provider is fixed, so the provider
// breakdown of these rows has a single group.
persistence::UsageRecord usageRow(const std::string &id, core::Date date, std::string model,
                                  std::int64_t input, std::int64_t output,
                                  std::optional<double> cost, Basis basis) {
    persistence::UsageRecord row;
    row.id = id;
    row.date = date;
    row.provider = core::ProviderKind::openAI;
    row.modelID = std::move(model);
    row.inputTokens = input;
    row.outputTokens = output;
    row.costUSD = cost;
    row.costBasis = basis;
    return row;
}

// 23:40 on the local day (a day of 23 or 25 hours, too).
core::Date lateOn(core::GregorianCalendar &calendar, core::Date day) {
    // The time is built from the calendar day, not by adding 23 hours 40 minutes to midnight. On 8
    // March, a day of 23 hours, that sum would land at 00:40 on 9 March and move the row to the
    // wrong day.
    const core::CalendarDay date = calendar.day(day);
    return *calendar.date(
        {.year = date.year, .month = date.month, .day = date.day, .hour = 23, .minute = 40});
}

class UsageLabTest : public AppModelFixture {
protected:
    // 100 local days up to today, each with a request just after its midnight and one just
    // before the next.
    void recordHundredDays() {
        // Writes 200 rows, two for each day from 20 January to 29 April 2026. Each day gets one
        // priced and one unpriced row under different models, so a period of n days must give 2n
        // requests, n of them unpriced.
        core::GregorianCalendar calendar(usageZone());
        const core::Date today = usageLocal(2026, 4, 29);
        for (int back = 0; back < 100; ++back) {
            // Steps back by calendar days from a local midnight, so each result is again a local
            // midnight, also beyond the clock change. Subtracting multiples of 24 hours would give
            // 23:00 of the day before for dates before 8 March.
            const core::Date day = *calendar.adding({.days = -back}, today);
            // Adding 20 minutes to midnight is enough here, since the clocks change at two in the
            // morning and the sum never crosses that.
            persistence::recordUsage(*store, usageRow("early-" + std::to_string(back),
                                                      day + std::chrono::minutes(20), "gpt-a", 100,
                                                      10, 0.01, Basis::estimatedFromUsage));
            persistence::recordUsage(*store,
                                     usageRow("late-" + std::to_string(back), lateOn(calendar, day),
                                              "gpt-b", 50, 5, std::nullopt, Basis::unavailable));
        }
    }

    void loadOnce(UsageLabController &usage) {
        // The count is taken before the reading starts; taken afterwards, it could already include
        // the new reading and the wait would run out. A failed assertion here leaves only this
        // helper, not the calling test, so callers still check what was loaded.
        const int before = usage.loads();
        static_cast<void>(usage.load());
        ASSERT_TRUE(eventually([&] { return usage.loads() > before; }));
    }
};

// The quarter and the whole ledger reach back over the clock change, where periods counted in
// hours go wrong. 89 times 24 hours before midnight on 29 April is 23:00 on 29 January, which
// would let in that day's 23:40 row and give 181 requests instead of 180.
TEST_F(UsageLabTest, ReadsEachPeriodByLocalDaysAcrossDaylightSaving) {
    recordHundredDays();
    UsageLabController usage(*model, usageClock());
    // The first day is today less one day fewer than the length, because today counts as a day of
    // the period: 29 April less 6 gives 23 April, and less 29 gives 31 March.
    const struct {
        Period period;
        std::int64_t days;
        const char *first;
    } cases[] = {{Period::week, 7, "2026-04-23"},
                 {Period::month, 30, "2026-03-31"},
                 {Period::quarter, 90, "2026-01-30"},
                 {Period::all, 100, "2026-01-20"}};
    for (const auto &c : cases) {
        usage.setPeriod(c.period);
        loadOnce(usage);
        ASSERT_TRUE(usage.state().loaded) << usageLab::rawValue(c.period);
        const auto &loaded = *usage.state().loaded;
        // Today's late row is dated 23:40 while the clock stands at noon, and it is part of the
        // expected count: a reading does not stop at the present moment.
        EXPECT_EQ(loaded.total.requests, 2 * c.days);
        EXPECT_EQ(loaded.total.unpricedRequests, c.days);
        ASSERT_EQ(static_cast<std::int64_t>(loaded.days.size()), c.days);
        EXPECT_EQ(loaded.days.front().key, c.first);
        EXPECT_EQ(loaded.days.back().key, "2026-04-29");
        for (const auto &day : loaded.days) {
            // Two per day shows that no row slipped over a midnight; the totals alone would not
            // notice a row counted on its neighbour's day.
            EXPECT_EQ(day.requests, 2) << day.key;
        }
        ASSERT_EQ(loaded.models.size(), 2U);
        // gpt-a leads by tokens, 110 a day against 55, and is also the only one of the two with a
        // cost.
        EXPECT_EQ(loaded.models[0].label, "gpt-a");
        const std::vector<UsageLabState::BasisRow> basis{
            {Basis::estimatedFromUsage, c.days, 0.01 * static_cast<double>(c.days)},
            {Basis::unavailable, c.days, std::nullopt}};
        ASSERT_EQ(loaded.basis.size(), 2U);
        EXPECT_EQ(loaded.basis[0].requests, basis[0].requests);
        // The sum of many 0.01 costs carries rounding, so it is compared within a tolerance. The
        // unavailable row has no cost to round and is compared whole.
        EXPECT_NEAR(*loaded.basis[0].costUSD, *basis[0].costUSD, 1e-9);
        EXPECT_EQ(loaded.basis[1], basis[1]);
        EXPECT_FALSE(usage.state().error);
        // The chart spans the period's days (at least a week) up to tomorrow.
        const auto points =
            usageLab::points(loaded.days, UsageLabState::Measure::tokens, usageZone());
        EXPECT_EQ(usageLab::dayDomain(points, usageClock().now(), usageZone()).span,
                  std::max<std::int64_t>(c.days, 7));
    }
}

// Checks two ways to the same figures: sums grouped by the store, and single records added up
// here. The month holds 60 rows of the hundred days plus the two added ones, so the expected
// requests are 31 estimated, 30 unavailable and 1 on device.
TEST_F(UsageLabTest, BasisSumsMatchTheRecordsTheySum) {
    recordHundredDays();
    persistence::recordUsage(
        *store, usageRow("device", usageLocal(2026, 4, 29, 8), "tiny", 5, 5, 0.0, Basis::onDevice));
    persistence::recordUsage(*store, usageRow("priced-later", usageLocal(2026, 4, 29, 9), "gpt-a",
                                              1, 1, std::nullopt, Basis::estimatedFromUsage));
    const auto from = usageLab::start(Period::month, usageClock().now(), usageZone());
    const auto sums = persistence::usageBasisSums(*store, from, std::nullopt);
    // The rows as the records read would give them.
    std::map<Basis, UsageLabState::BasisRow> rows;
    for (const auto &record : persistence::usageRecords(*store, from, std::nullopt, std::nullopt)) {
        auto &row = rows[record.costBasis];
        row.basis = record.costBasis;
        ++row.requests;
        // A record without a cost still counts as a request but adds nothing, and on-device use
        // shows no cost at all, even though its row stores 0.0. The cost stays empty until the
        // first priced record, which keeps "no cost known" apart from a cost of zero.
        if (record.costUSD && record.costBasis != Basis::onDevice) {
            row.costUSD = row.costUSD.value_or(0) + *record.costUSD;
        }
    }
    const auto shown = usageLab::basisRows(sums);
    ASSERT_EQ(shown.size(), rows.size());
    for (const auto &row : shown) {
        const auto &expected = rows.at(row.basis);
        EXPECT_EQ(row.requests, expected.requests);
        // Asserted before the values are compared, because the comparison below dereferences both
        // sides.
        ASSERT_EQ(row.costUSD.has_value(), expected.costUSD.has_value());
        if (row.costUSD) {
            EXPECT_NEAR(*row.costUSD, *expected.costUSD, 1e-9);
        }
    }
}

// Two readings are under way at once and only the one for the chosen period may reach the state.
// The month would show 60 requests, the week 14, so the total tells which one stands.
TEST_F(UsageLabTest, AReadingForAPeriodLeftSinceIsDropped) {
    recordHundredDays();
    UsageLabController usage(*model, usageClock());
    // The month's reading comes back only after the week has been chosen.
    static_cast<void>(usage.load());
    usage.setPeriod(Period::week);
    QFuture<void> week = usage.load();
    ASSERT_TRUE(eventually([&] { return week.isFinished(); }));
    // Whatever order the two readings finished in, the week's figures stand.
    for (int i = 0; i < 20; ++i) {
        // The week's future may finish before the month's result has come back. These extra rounds
        // give a late result the chance to arrive and do its damage before the checks.
        QCoreApplication::processEvents();
    }
    // A dropped reading is not counted either, so two calls of load() leave the count at one.
    EXPECT_EQ(usage.loads(), 1);
    ASSERT_TRUE(usage.state().loaded);
    EXPECT_EQ(usage.state().loaded->total.requests, 14);
}

// Follows one controller through a whole life: first figures, a new row, a failed reading,
// recovery and a change of period. The steps build on each other, so the row added early is part
// of each later total.
TEST_F(UsageLabTest, FollowsTheLedgerAndKeepsFiguresWhenAReadFails) {
    recordHundredDays();
    UsageLabController usage(*model, usageClock());
    usage.setPeriod(Period::week);
    usage.observe();
    ASSERT_TRUE(eventually([&] { return usage.state().loaded.has_value(); }));
    EXPECT_EQ(usage.state().loaded->total.requests, 14);

    // A new answer anywhere reads again.
    persistence::recordUsage(*store, usageRow("new", usageLocal(2026, 4, 29, 11), "gpt-c", 1, 1,
                                              0.5, Basis::reportedByProvider));
    ASSERT_TRUE(eventually([&] { return usage.state().loaded->total.requests == 15; }));

    // A failed reading shows its message and keeps the figures; the next one clears it.
    {
        // The second connection lives only in this block, so it is closed before the next reading
        // starts. With the table renamed, the reading's query finds no table and fails, while the
        // rows themselves stay intact for the rename back.
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("ALTER TABLE usage RENAME TO usage_away");
    }
    static_cast<void>(usage.load());
    ASSERT_TRUE(eventually([&] { return usage.state().error.has_value(); }));
    EXPECT_FALSE(usage.state().error->isEmpty());
    // The 15 requests come from before the failure: 14 of the week and the one added since.
    EXPECT_EQ(usage.state().loaded->total.requests, 15);
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("ALTER TABLE usage_away RENAME TO usage");
    }
    static_cast<void>(usage.load());
    ASSERT_TRUE(eventually([&] { return !usage.state().error.has_value(); }));
    EXPECT_EQ(usage.state().loaded->total.requests, 15);

    // A new period ends the old observation and reads at once.
    const int before = usage.loads();
    usage.setPeriod(Period::all);
    ASSERT_TRUE(eventually([&] { return usage.loads() > before; }));
    // The hundred days give 200 requests, and the row added during the observation makes 201.
    EXPECT_EQ(usage.state().loaded->total.requests, 201);
    usage.stopObserving();
}

// Covers dates and counts that ordinary use would not produce. The week has a start but no end, so
// a row of 2027 is counted and becomes the last day in the list.
TEST_F(UsageLabTest, BadFiguresReadAsTheyAreOrFailClearly) {
    // A record dated after today counts; negative counts count as none (the store's rule).
    persistence::recordUsage(*store, usageRow("future", usageLocal(2027, 1, 1), "gpt-a", 10, 1,
                                              0.25, Basis::reportedByProvider));
    persistence::recordUsage(*store, usageRow("negative", usageLocal(2026, 4, 28), "gpt-a", -40, -2,
                                              std::nullopt, Basis::unavailable));
    UsageLabController usage(*model, usageClock());
    usage.setPeriod(Period::week);
    loadOnce(usage);
    ASSERT_TRUE(usage.state().loaded);
    EXPECT_EQ(usage.state().loaded->total.requests, 2);
    // Only the future row's 10 tokens are left, since the negative row adds a request but zero
    // tokens. Without that rule the sum would be -30.
    EXPECT_EQ(usage.state().loaded->total.inputTokens, 10);
    EXPECT_EQ(usage.state().loaded->days.back().key, "2027-01-01");
    // The future day lies outside the chart's range, which stays the last week.
    const auto points =
        usageLab::points(usage.state().loaded->days, UsageLabState::Measure::tokens, usageZone());
    EXPECT_EQ(usageLab::dayDomain(points, usageClock().now(), usageZone()).span, 7);

    // Sums beyond 64 bits stop at its end instead of wrapping.
    for (const char *id : {"huge-1", "huge-2"}) {
        // Two rows at the largest 64-bit value make wrapping easy to see: their wrapped sum is -2,
        // and with the 10 tokens already there the total would read 8.
        persistence::recordUsage(*store, usageRow(id, usageLocal(2026, 4, 27), "gpt-a",
                                                  std::numeric_limits<std::int64_t>::max(), 0, 1.0,
                                                  Basis::reportedByProvider));
    }
    loadOnce(usage);
    EXPECT_FALSE(usage.state().error.has_value());
    EXPECT_EQ(usage.state().loaded->total.requests, 4);
    EXPECT_EQ(usage.state().loaded->total.inputTokens, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(usage.state().loaded->models.front().inputTokens,
              std::numeric_limits<std::int64_t>::max());
}

std::string readAll(const std::filesystem::path &path) {
    // Binary mode keeps the line ends as they were written, which the newline count relies on. A
    // file that cannot be opened gives an empty string, so the caller's check on the text fails
    // rather than this helper.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CSV shows that the rows are limited to the chosen period, and the JSON export of the whole
// ledger shows that a later period replaces it.
TEST_F(UsageLabTest, ExportsThePeriodsRowsAsAPrivateFile) {
    recordHundredDays();
    UsageLabController usage(*model, usageClock());
    usage.setPeriod(Period::week);
    // The measure plays no part.
    usage.setMeasure(UsageLabState::Measure::cost);
    usage.export_(persistence::ExportFormat::csv);
    ASSERT_TRUE(eventually([&] { return usage.state().exported.has_value(); }));
    const auto path = usage.state().exported->url();
    EXPECT_EQ(path.filename(), "zorva-usage.csv");
    // A search backwards from position 0 can match only at the start, so this is a prefix test;
    // what follows the prefix is left open.
    EXPECT_EQ(path.parent_path().filename().string().rfind("zorva-export-", 0), 0U);
    struct stat file {};
    struct stat folder {};
    // lstat reports on the entry itself instead of following a symbolic link, so the modes checked
    // are those of the file and folder at this path. The mask 0777 drops the file type bits before
    // the comparison.
    ASSERT_EQ(::lstat(path.c_str(), &file), 0);
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600U);
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    const std::string text = readAll(path);
    // A header and the week's fourteen rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;

    // Without this the wait for the JSON export would be met at once by the CSV still in the
    // state.
    usage.clearExported();
    EXPECT_FALSE(usage.state().exported);
    usage.setPeriod(Period::all);
    usage.export_(persistence::ExportFormat::json);
    ASSERT_TRUE(eventually([&] { return usage.state().exported.has_value(); }));
    EXPECT_EQ(usage.state().exported->url().filename(), "zorva-usage.json");
    // late-99 belongs to 20 January, the oldest day, so it can appear only when the export covers
    // the whole ledger.
    EXPECT_NE(readAll(usage.state().exported->url()).find("late-99"), std::string::npos);
}

// The toast belongs to the application model, not to the controller's state, so both are checked:
// an error is announced there and no file is offered here.
TEST_F(UsageLabTest, AFailedExportToastsAndOffersNothing) {
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-a", 1, 1, 0.5,
                                              Basis::reportedByProvider));
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("ALTER TABLE usage RENAME TO usage_away");
    }
    UsageLabController usage(*model, usageClock());
    usage.export_(persistence::ExportFormat::csv);
    ASSERT_TRUE(eventually([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_FALSE(usage.state().exported);
}

bool shows(const QWidget &page, const char *name) {
    // A widget that is missing and one that is hidden both give false. Visibility is taken
    // relative to the page, so a hidden ancestor inside the page counts but the state of the
    // page's own window does not.
    const auto *widget = page.findChild<QWidget *>(QString::fromUtf8(name));
    return widget != nullptr && widget->isVisibleTo(&page);
}

// Takes one page from an empty ledger to its first request, through both measures and then through
// two exports. The page reads by itself here; the test never calls load().
TEST_F(UsageLabTest, ThePageFollowsTheLedgerAndOffersItsExport) {
    UsageLabView page(*model, usageClock());
    page.resize(560, 1'200);
    page.show();
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-empty"); }));
    QAction *csv = page.exportAction(persistence::ExportFormat::csv);
    EXPECT_FALSE(csv->isEnabled());
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("usage-export"))->isEnabled());

    // Every request without a cost: the cost measure shows the notice, tokens bring the
    // chart back without a reading.
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-a", 100, 20,
                                              std::nullopt, Basis::unavailable));
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-totals"); }));
    EXPECT_TRUE(shows(page, "usage-day-chart"));
    EXPECT_TRUE(csv->isEnabled());
    // Remembered so the end of the measure switches can show that both were drawn from figures
    // already loaded.
    const int loads = page.controller().loads();
    auto *measure = page.findChild<design::SegmentedControl *>(QStringLiteral("usage-measure"));
    ASSERT_NE(measure, nullptr);
    measure->setCurrent(1);
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-cost-notice"); }));
    EXPECT_FALSE(shows(page, "usage-day-chart"));
    EXPECT_FALSE(shows(page, "usage-by-model"));
    EXPECT_TRUE(shows(page, "usage-basis"));
    // Looked up again after the switch, so the test does not rely on the page having kept the same
    // control.
    measure = page.findChild<design::SegmentedControl *>(QStringLiteral("usage-measure"));
    measure->setCurrent(0);
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-day-chart"); }));
    EXPECT_EQ(page.controller().loads(), loads);

    // "Export CSV" opens the sheet; closing it lets the next export open it again.
    for (int round = 0; round < 2; ++round) {
        csv->trigger();
        ASSERT_TRUE(eventually([&] { return page.shareSheet() != nullptr; })) << round;
        ASSERT_TRUE(page.controller().state().exported);
        EXPECT_EQ(page.controller().state().exported->url().filename(), "zorva-usage.csv");
        page.shareSheet()->dismiss();
        // Both conditions matter for the second round: a sheet or an export left from the first
        // would satisfy its wait before the new export had finished.
        ASSERT_TRUE(eventually([&] {
            return !page.controller().state().exported && page.shareSheet() == nullptr;
        })) << round;
    }
}

// Posted layouts and deferred deletions run.
void settle() {
    for (int i = 0; i < 12; ++i) {
        // Deferred deletions are sent explicitly, because processEvents() called outside a running
        // event loop does not deliver them. The rounds repeat since one layout pass or deletion
        // can post further events.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// A widget's drawing without the window's background.
QImage drawn(QWidget &widget) {
    // Starts transparent so that pixels the widget leaves unpainted are equal in two drawings
    // instead of holding leftover memory.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// What a chart made afresh over the same figures, at the same size, draws.
template <typename Chart, typename... Figures>
QImage drawnAfresh(QSize size, const Figures &...figures) {
    // The size is set before showing and posted layouts are run before drawing, so the fresh chart
    // has reached its final geometry when its pixels are taken.
    Chart fresh(figures...);
    fresh.resize(size);
    fresh.show();
    settle();
    return drawn(fresh);
}

template <typename Widget>
Widget *named(const QWidget &page, const char *name) {
    return page.findChild<Widget *>(QString::fromUtf8(name));
}

// Adds four rows one by one and checks after each which widgets survive. A block must take new
// figures in place, and only a breakdown whose number of bars changes may be replaced.
TEST_F(UsageLabTest, AReadingShowsItsFiguresInTheWidgetsAlreadyShown) {
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-a", 100, 20,
                                              0.5, Basis::reportedByProvider));
    UsageLabView page(*model, usageClock());
    page.resize(560, 1'600);
    page.show();
    const auto requests = [&](std::int64_t count) {
        const auto &loaded = page.controller().state().loaded;
        return loaded && loaded->total.requests == count;
    };
    ASSERT_TRUE(eventually([&] { return requests(1) && shows(page, "usage-by-model"); }));
    settle();
    // QPointer turns null when its widget is deleted, so it tells a kept widget from a new one
    // even if the new one were placed at the old address.
    const QPointer<UsageDayChart> days = named<UsageDayChart>(page, "usage-day-chart");
    const QPointer<UsageBreakdownChart> providers =
        named<UsageBreakdownChart>(page, "usage-by-provider");
    QPointer<UsageBreakdownChart> models = named<UsageBreakdownChart>(page, "usage-by-model");
    ASSERT_TRUE(days && providers && models);
    const auto tiles = named<QWidget>(page, "usage-totals")->findChildren<design::MetricTile *>();
    ASSERT_EQ(tiles.size(), 6);
    const std::vector<QPointer<design::MetricTile>> shownTiles(tiles.begin(), tiles.end());
    // The tiles, the day chart and the provider chart must outlive each reading. The model chart
    // is left out because the third row replaces it.
    const auto sameBlocks = [&] {
        for (const auto &tile : shownTiles) {
            EXPECT_TRUE(tile);
        }
        EXPECT_EQ(named<QWidget>(page, "usage-totals")->findChildren<design::MetricTile *>(),
                  tiles);
        EXPECT_TRUE(days);
        EXPECT_EQ(named<UsageDayChart>(page, "usage-day-chart"), days.data());
        EXPECT_TRUE(providers);
        EXPECT_EQ(named<UsageBreakdownChart>(page, "usage-by-provider"), providers.data());
    };
    // Compares pixels with a new chart of the same size, which catches a bar, label or colour left
    // over from earlier figures. The figures are picked by object name, with any other name taken
    // as the model breakdown, and the measure is tokens, so the page has to stay on tokens.
    const auto drawnAsNew = [&](QWidget &chart, const char *what) {
        const Loaded &loaded = *page.controller().state().loaded;
        const QImage shown = drawn(chart);
        const QImage fresh =
            chart.objectName() == QStringLiteral("usage-day-chart")
                ? drawnAfresh<UsageDayChart>(chart.size(), loaded.days,
                                             UsageLabState::Measure::tokens, usageClock())
            : chart.objectName() == QStringLiteral("usage-by-provider")
                ? drawnAfresh<UsageBreakdownChart>(chart.size(),
                                                   usageLab::uniqueLabels(loaded.providers),
                                                   UsageLabState::Measure::tokens)
                : drawnAfresh<UsageBreakdownChart>(
                      chart.size(), usageLab::uniqueLabels(usageLab::shownModels(loaded.models)),
                      UsageLabState::Measure::tokens);
        EXPECT_TRUE(shown == fresh) << what;
    };

    // Another answer of the same model: every block takes it in the widgets it has.
    persistence::recordUsage(*store, usageRow("two", usageLocal(2026, 4, 29, 10), "gpt-a", 300, 30,
                                              0.25, Basis::reportedByProvider));
    ASSERT_TRUE(eventually([&] { return requests(2); }));
    settle();
    sameBlocks();
    EXPECT_TRUE(models);
    EXPECT_EQ(named<UsageBreakdownChart>(page, "usage-by-model"), models.data());
    EXPECT_EQ(tiles[0]->shownValue(), QStringLiteral("2"));
    // Input tokens only: 100 and 300. The charts' 450 adds the 20 and 30 output tokens, and the
    // cost is 0.5 plus 0.25.
    EXPECT_EQ(tiles[1]->shownValue(), QStringLiteral("400"));
    EXPECT_EQ(tiles[5]->shownValue(), QStringLiteral("$0.750"));
    EXPECT_TRUE(days->accessibleDescription().contains(QStringLiteral("450 tokens")))
        << days->accessibleDescription().toStdString();
    EXPECT_EQ(models->accessibleDescription(), QStringLiteral("gpt-a: 450 tokens"));
    drawnAsNew(*days, "day chart");
    drawnAsNew(*providers, "providers");
    drawnAsNew(*models, "models");
    EXPECT_FALSE(shows(page, "usage-unpriced-note"));

    // A new model without a cost: only the model breakdown changes shape and is made anew;
    // the note and the new cost basis come in.
    persistence::recordUsage(*store, usageRow("three", usageLocal(2026, 4, 29, 11), "gpt-b", 5, 5,
                                              std::nullopt, Basis::unavailable));
    ASSERT_TRUE(eventually([&] { return requests(3); }));
    settle();
    sameBlocks();
    // The old chart is really gone by now, because settle() has run the deferred deletions.
    EXPECT_FALSE(models);
    models = named<UsageBreakdownChart>(page, "usage-by-model");
    ASSERT_TRUE(models);
    EXPECT_TRUE(models->isVisibleTo(&page));
    EXPECT_EQ(models->accessibleDescription(),
              QStringLiteral("gpt-a: 450 tokens, gpt-b: 10 tokens"));
    drawnAsNew(*models, "the new models");
    drawnAsNew(*providers, "providers again");
    EXPECT_TRUE(shows(page, "usage-unpriced-note"));
    // One row each for the reported and the unavailable basis.
    EXPECT_EQ(page.findChildren<QWidget *>(QStringLiteral("usage-basis-row")).size(), 2);

    // The second model overtakes the first: the same bars, relabelled.
    persistence::recordUsage(*store, usageRow("four", usageLocal(2026, 4, 29, 11, 30), "gpt-b", 900,
                                              100, std::nullopt, Basis::unavailable));
    ASSERT_TRUE(eventually([&] { return requests(4); }));
    settle();
    sameBlocks();
    EXPECT_TRUE(models);
    EXPECT_EQ(named<UsageBreakdownChart>(page, "usage-by-model"), models.data());
    // The fourth row adds 1000 tokens to gpt-b's 10, which puts its 1010 ahead of gpt-a's 450 and
    // swaps the order.
    EXPECT_EQ(models->accessibleDescription(), QStringLiteral("gpt-b: ") + formattedTokens(1010) +
                                                   QStringLiteral(", gpt-a: ") +
                                                   formattedTokens(450));
    drawnAsNew(*models, "the models reordered");
    drawnAsNew(*days, "the day chart again");
}

TEST_F(UsageLabTest, BreakdownNamesShowWholeUnlessTheyCannotFit) {
    // A single row at the page's width in the main window of 1180 points (976 beside the
    // sidebar): the name used to be cut to an ellipsis by the row's height.
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-4o", 100, 20,
                                              0.5, Basis::reportedByProvider));
    UsageLabView page(*model, usageClock());
    page.resize(976, 1'400);
    page.show();
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-by-model"); }));
    settle();
    EXPECT_EQ(named<UsageBreakdownChart>(page, "usage-by-provider")->shownNames(),
              QStringList{QStringLiteral("OpenAI")});
    EXPECT_EQ(named<UsageBreakdownChart>(page, "usage-by-model")->shownNames(),
              QStringList{QStringLiteral("gpt-4o")});

    // Narrower, a name longer than its share of the width is elided to fit; a short one beside
    // it stays whole.
    const auto bar = [](const char *label, std::int64_t tokens) {
        // Only input tokens are set, so the bar's length rests on that one number and the label is
        // the only text that varies in width.
        persistence::UsageAggregate group;
        group.key = label;
        group.label = label;
        group.requests = 1;
        group.inputTokens = tokens;
        return UsageLabState::BarRow{QString::fromUtf8(label), group};
    };
    const std::vector<UsageLabState::BarRow> rows{bar("OpenAI", 900),
                                                  bar("A provider named at length", 40)};
    // The width is measured in the caption font, so the limit below is checked against the text as
    // measured in that font.
    const QFontMetricsF metrics(design::ZorvaFont::caption());
    const struct {
        int width;
        bool longWhole;
    } cases[] = {{904, true}, {160, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        UsageBreakdownChart chart(rows, UsageLabState::Measure::tokens);
        chart.resize(c.width, chart.height());
        chart.show();
        settle();
        const QStringList names = chart.shownNames();
        ASSERT_EQ(names.size(), 2);
        EXPECT_EQ(names[0], QStringLiteral("OpenAI"));
        if (c.longWhole) {
            EXPECT_EQ(names[1], rows[1].label);
        } else {
            // The ellipsis must be at the end, with the rest an unchanged beginning of the name.
            // At a width of 160 the name may take 0.4 of it, which is 64.
            EXPECT_TRUE(names[1].endsWith(QChar(0x2026))) << names[1].toStdString();
            EXPECT_TRUE(rows[1].label.startsWith(names[1].chopped(1)));
            EXPECT_LE(metrics.horizontalAdvance(names[1]), 0.4 * c.width);
        }
    }
}

TEST_F(UsageLabTest, ANewPeriodWithTheSameFiguresNamesItsPeriod) {
    // Everything falls in the last week, so the week's figures equal the month's.
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-a", 100, 20,
                                              0.5, Basis::reportedByProvider));
    UsageLabView page(*model, usageClock());
    page.resize(560, 1'400);
    page.show();
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-totals"); }));
    // Finds the title anew at each call, so it reads the current text whether the block was kept
    // or replaced.
    const auto detail = [&] {
        return named<QWidget>(page, "usage-totals")
            ->findChild<design::SectionTitle *>()
            ->detailText()
            ->text();
    };
    EXPECT_EQ(detail(), QStringLiteral("Last 30 days"));
    const int loads = page.controller().loads();
    page.controller().setPeriod(Period::week);
    // Waits on the count of readings, because the figures are the same before and after and could
    // not show that the week has arrived.
    ASSERT_TRUE(eventually([&] { return page.controller().loads() > loads; }));
    EXPECT_EQ(detail(), QStringLiteral("Last 7 days"));
}

// There are no earlier figures to keep here, so the error stands in place of the loading, empty
// and totals blocks. The ledger does hold a row, yet export stays disabled because nothing was
// loaded.
TEST_F(UsageLabTest, AFirstReadingThatFailsShowsTheErrorAlone) {
    persistence::recordUsage(*store, usageRow("one", usageLocal(2026, 4, 29, 9), "gpt-a", 1, 1, 0.5,
                                              Basis::reportedByProvider));
    {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute("ALTER TABLE usage RENAME TO usage_away");
    }
    UsageLabView page(*model, usageClock());
    page.resize(560, 800);
    page.show();
    ASSERT_TRUE(eventually([&] { return shows(page, "usage-error"); }));
    EXPECT_FALSE(shows(page, "usage-loading"));
    EXPECT_FALSE(shows(page, "usage-empty"));
    EXPECT_FALSE(shows(page, "usage-totals"));
    EXPECT_FALSE(page.exportAction(persistence::ExportFormat::json)->isEnabled());
}

} // namespace usageLabTests
} // namespace
} // namespace zorva::ui::testing
