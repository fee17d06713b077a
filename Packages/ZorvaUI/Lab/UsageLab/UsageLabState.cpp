/*
 * Turns the chosen period and the aggregates of a reading into what the page draws. start() gives
 * the lower bound the ledger is read from, basisRows() merges the cost sums, points() expands days
 * into chart values that dayDomain() then fits a date range around, and uniqueLabels() names the
 * bars. Day arithmetic goes through a calendar built for the given zone, so a day is a local
 * calendar day and not a fixed 24 hours. Nothing is kept between calls.
 */
#include "ZorvaUI/Lab/UsageLab/UsageLabState.hpp"

#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace zorva::ui {

UsageLabClock UsageLabClock::system() {
    return UsageLabClock{[] { return core::now(); }, [] { return core::TimeZone::current(); }};
}

std::string UsageLabState::DayPoint::id() const {
    // The series is part of the id because a day's "Input" and "Output" points share one date.
    return fmt::format("{}-{}", core::dates::secondsSinceReferenceDate(date), series);
}

namespace usageLab {

int rawValue(Period period) {
    return static_cast<int>(period);
}

std::optional<Period> periodFromRawValue(int raw) {
    // Searched rather than cast, so a number that names no period is refused: 30 gives `month`, 14
    // gives none.
    for (const Period period : periods) {
        if (rawValue(period) == raw) {
            return period;
        }
    }
    return std::nullopt;
}

QString title(Period period) {
    switch (period) {
    case Period::week:
        return QStringLiteral("7 days");
    case Period::month:
        return QStringLiteral("30 days");
    case Period::quarter:
        return QStringLiteral("90 days");
    case Period::all:
        return QStringLiteral("All");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

std::string rawValue(Measure measure) {
    return measure == Measure::cost ? "cost" : "tokens";
}

std::optional<Measure> measureFromRawValue(std::string_view raw) {
    for (const Measure measure : measures) {
        if (rawValue(measure) == raw) {
            return measure;
        }
    }
    return std::nullopt;
}

QString title(Measure measure) {
    return measure == Measure::cost ? QStringLiteral("Cost") : QStringLiteral("Tokens");
}

namespace {

// The start of the local day holding `date`; none beyond the calendar's range.
std::optional<core::Date> startOfDay(core::GregorianCalendar &calendar, core::Date date) {
    const core::CalendarDay day = calendar.day(date);
    return calendar.date(core::DateFields{.year = day.year, .month = day.month, .day = day.day});
}

std::optional<core::Date> addingDays(core::GregorianCalendar &calendar, std::int64_t days,
                                     std::optional<core::Date> date) {
    // Passes a missing date through, so callers can chain it onto startOfDay() without a check of
    // their own.
    if (!date) {
        return std::nullopt;
    }
    return calendar.adding(core::CalendarComponents{.days = days}, *date);
}

} // namespace

std::optional<core::Date> start(Period period, core::Date now, const core::TimeZone &zone) {
    if (period == Period::all) {
        return std::nullopt;
    }
    core::GregorianCalendar calendar(zone);
    // Today counts as one of the days, hence the 1: a week adds 1 - 7 = -6, so on 10 March it
    // begins with 4 March and covers seven days.
    return addingDays(calendar, 1 - rawValue(period), startOfDay(calendar, now));
}

std::vector<UsageLabState::BasisRow>
basisRows(const std::vector<persistence::UsageBasisSum> &sums) {
    using Basis = core::CostEstimate::Basis;
    std::map<Basis, UsageLabState::BasisRow> rows;
    for (const auto &sum : sums) {
        // The first sum of a basis creates its row with zero requests and no cost; further sums of
        // that basis add to it.
        auto &row = rows[sum.basis];
        row.basis = sum.basis;
        row.requests += sum.requests;
        // The cost stays absent until some sum carries one, which keeps "unknown" apart from zero.
        // Sums of 3 requests at 0.5 and 2 without a cost give 5 requests at 0.5.
        if (sum.costUSD && sum.basis != Basis::onDevice) {
            row.costUSD = row.costUSD.value_or(0) + *sum.costUSD;
        }
    }
    std::vector<UsageLabState::BasisRow> ordered;
    // This list alone sets the order of the rows; a basis missing from it would be left out of the
    // result.
    for (const Basis basis : {Basis::reportedByProvider, Basis::estimatedFromUsage,
                              Basis::estimatedFromText, Basis::onDevice, Basis::unavailable}) {
        if (const auto found = rows.find(basis); found != rows.end()) {
            ordered.push_back(found->second);
        }
    }
    return ordered;
}

std::vector<UsageLabState::DayPoint> points(const std::vector<persistence::UsageAggregate> &days,
                                            Measure measure, const core::TimeZone &zone) {
    core::GregorianCalendar calendar(zone);
    std::vector<UsageLabState::DayPoint> shown;
    for (const auto &day : days) {
        // The zone should be the one the days were grouped by, or the points would not fall on the
        // starts of those days.
        const auto date = calendar.parse(day.key, "yyyy-MM-dd");
        if (!date) {
            continue;
        }
        if (measure == Measure::cost) {
            shown.push_back({*date, "Cost", day.costUSD});
        } else {
            shown.push_back({*date, "Input", static_cast<double>(day.inputTokens)});
            shown.push_back({*date, "Output", static_cast<double>(day.outputTokens)});
        }
    }
    return shown;
}

UsageLabState::DayDomain dayDomain(const std::vector<UsageLabState::DayPoint> &points,
                                   core::Date now, const core::TimeZone &zone) {
    core::GregorianCalendar calendar(zone);
    // On 10 March this is the start of 11 March, so today lies wholly inside the range. Without
    // such a calendar date the range ends at `now`.
    const core::Date end = addingDays(calendar, 1, startOfDay(calendar, now)).value_or(now);
    const core::Date weekStart =
        calendar.adding(core::CalendarComponents{.days = -7}, end).value_or(end);
    core::Date lower = weekStart;
    if (!points.empty()) {
        core::Date earliest = points.front().date;
        for (const auto &point : points) {
            earliest = std::min(earliest, point.date);
        }
        // Points can only widen the range backwards. With an end of 11 March the week starts on 4
        // March and spans 7 days; a point on 1 March moves the lower end there and the span
        // becomes 10.
        if (const auto first = startOfDay(calendar, earliest)) {
            lower = std::min(lower, *first);
        }
    }
    // The span is held at 1 or more even when the fallbacks above leave both ends on the same
    // instant.
    return {lower, end, std::max<std::int64_t>(calendar.daysBetween(lower, end), 1)};
}

std::vector<UsageLabState::BarRow>
uniqueLabels(const std::vector<persistence::UsageAggregate> &groups) {
    constexpr std::size_t longest = 20;
    std::map<QString, int> seen;
    std::vector<UsageLabState::BarRow> rows;
    rows.reserve(groups.size());
    for (const auto &group : groups) {
        std::string_view label = group.label;
        std::string_view last = label;
        std::size_t begin = 0;
        // Walks the parts between slashes and keeps the last one that is not empty: "a/b//" gives
        // "b". A label that is empty or only slashes is kept whole.
        while (begin <= label.size()) {
            const std::size_t slash = std::min(label.find('/', begin), label.size());
            if (slash > begin) {
                last = label.substr(begin, slash - begin);
            }
            begin = slash + 1;
        }
        std::string shown(last);
        if (core::text::characterCount(shown) > longest) {
            // The ellipsis takes the twentieth place, so a name of 21 characters keeps its first
            // 19.
            shown = std::string(core::text::prefix(shown, longest - 1)) + "\u2026";
        }
        QString text = QString::fromStdString(shown);
        // Counted on the shortened text, so two long names that differ only after the cut are
        // numbered too. The number is added after the cut and may take a label past 20 characters.
        const int occurrence = ++seen[text];
        if (occurrence > 1) {
            text += QStringLiteral(" (%1)").arg(occurrence);
        }
        rows.push_back({std::move(text), group});
    }
    return rows;
}

std::vector<persistence::UsageAggregate>
shownModels(const std::vector<persistence::UsageAggregate> &models) {
    // The groups are taken as they come, so the caller's order decides which models stay; with
    // fewer than eight, all are returned.
    const std::size_t count = std::min(models.size(), shownModelCount);
    return {models.begin(), models.begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace usageLab
} // namespace zorva::ui
