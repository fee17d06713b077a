#pragma once

// The usage page's one state and the figures derived from a reading: periods and measures,
// what one reading of the ledger holds, the day chart's points and range, and the bars of a
// breakdown. Pure functions of their arguments; the clock and time zone are passed in.

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Records/UsageAggregate.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
struct UsageBasisSum;
} // namespace zorva::persistence

namespace zorva::ui {

// Where the page takes "now" and the local calendar from: the system's by default, fixed in
// tests.
struct UsageLabClock {
    std::function<core::Date()> now;
    std::function<core::TimeZone()> zone;

    [[nodiscard]] static UsageLabClock system();
};

struct UsageLabState {
    // The span the page covers; the raw value is its length in days, 0 for no limit.
    enum class Period { week = 7, month = 30, quarter = 90, all = 0 };
    // What the charts and breakdowns count.
    enum class Measure { tokens, cost };

    // The split of a period by how its costs were obtained.
    struct BasisRow {
        core::CostEstimate::Basis basis = core::CostEstimate::Basis::unavailable;
        std::int64_t requests = 0;
        // Absent when no record of the basis carries a cost; always absent for `onDevice`.
        std::optional<double> costUSD;

        friend bool operator==(const BasisRow &, const BasisRow &) = default;
    };

    // One successful reading of a period.
    struct Loaded {
        persistence::UsageAggregate total;
        // Local days with records, oldest first ("yyyy-MM-dd").
        std::vector<persistence::UsageAggregate> days;
        // Most tokens first.
        std::vector<persistence::UsageAggregate> providers;
        std::vector<persistence::UsageAggregate> models;
        // In the fixed basis order, only bases that occur.
        std::vector<BasisRow> basis;

        friend bool operator==(const Loaded &, const Loaded &) = default;
    };

    // One plotted value of one day.
    struct DayPoint {
        // The start of the local day.
        core::Date date;
        // "Input", "Output" or "Cost".
        std::string series;
        double value = 0;

        // The date's seconds since 2001-01-01 in decimal, "-", the series.
        [[nodiscard]] std::string id() const;
        friend bool operator==(const DayPoint &, const DayPoint &) = default;
    };

    // The day chart's dates: from `lower` up to `upper` (the start of tomorrow), `span` days.
    struct DayDomain {
        core::Date lower;
        core::Date upper;
        std::int64_t span = 7;

        friend bool operator==(const DayDomain &, const DayDomain &) = default;
    };

    // One bar of a breakdown; its label is unique within the breakdown.
    struct BarRow {
        QString label;
        persistence::UsageAggregate group;
    };

    Period period = Period::month;
    Measure measure = Measure::tokens;
    std::optional<Loaded> loaded;
    std::optional<QString> error;
    std::optional<ExportedFile> exported;
};

namespace usageLab {

using Period = UsageLabState::Period;
using Measure = UsageLabState::Measure;

// In the order of the period picker and of the measure picker.
inline constexpr std::array periods{Period::week, Period::month, Period::quarter, Period::all};
inline constexpr std::array measures{Measure::tokens, Measure::cost};

[[nodiscard]] int rawValue(Period period);
[[nodiscard]] std::optional<Period> periodFromRawValue(int raw);
[[nodiscard]] QString title(Period period);
[[nodiscard]] std::string rawValue(Measure measure);
[[nodiscard]] std::optional<Measure> measureFromRawValue(std::string_view raw);
[[nodiscard]] QString title(Measure measure);

// The first instant of the period: the start of today minus 6, 29 or 89 calendar days in the
// zone; none for `all` (or when the calendar has no such date).
[[nodiscard]] std::optional<core::Date> start(Period period, core::Date now,
                                              const core::TimeZone &zone);

// The basis rows of a period's sums: one per basis that occurs, in the fixed order; an
// on-device row carries no cost.
[[nodiscard]] std::vector<UsageLabState::BasisRow>
basisRows(const std::vector<persistence::UsageBasisSum> &sums);

// The day chart's points in the measure: "Input" then "Output" per day, or one "Cost"; a day
// whose key does not parse gives none.
[[nodiscard]] std::vector<UsageLabState::DayPoint>
points(const std::vector<persistence::UsageAggregate> &days, Measure measure,
       const core::TimeZone &zone);
// At least the last 7 days up to the start of tomorrow, widened to the earliest point's day.
[[nodiscard]] UsageLabState::DayDomain dayDomain(const std::vector<UsageLabState::DayPoint> &points,
                                                 core::Date now, const core::TimeZone &zone);

// The bars of one breakdown: the last "/" part of each label, cut to 20 characters, numbered
// " (2)", " (3)" from its second occurrence.
[[nodiscard]] std::vector<UsageLabState::BarRow>
uniqueLabels(const std::vector<persistence::UsageAggregate> &groups);

// The model breakdown's groups: the first eight.
inline constexpr std::size_t shownModelCount = 8;
[[nodiscard]] std::vector<persistence::UsageAggregate>
shownModels(const std::vector<persistence::UsageAggregate> &models);

} // namespace usageLab
} // namespace zorva::ui
