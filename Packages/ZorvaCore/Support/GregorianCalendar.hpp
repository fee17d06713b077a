#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// A day of the Gregorian calendar: the year of its era, the month 1 to 12, the day 1 to 31.
struct CalendarDay {
    int year = 1;
    int month = 1;
    int day = 1;

    friend bool operator==(const CalendarDay &, const CalendarDay &) = default;
};

// A wall-clock time in some zone. Years count astronomically (0 is 1 BC).
struct DateFields {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t nanosecond = 0;

    friend bool operator==(const DateFields &, const DateFields &) = default;
};

// Signed amounts of calendar units, largest first.
struct CalendarComponents {
    std::int64_t years = 0;
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;

    friend bool operator==(const CalendarComponents &, const CalendarComponents &) = default;
};

// Where weeks start and which week is a year's first.
struct WeekRule {
    // 1 Sunday to 7 Saturday.
    int firstWeekday = 1;
    // Days of the new year the first week must hold.
    int minimalDaysInFirstWeek = 1;

    // Sunday first; week 1 holds 1 January.
    [[nodiscard]] static constexpr WeekRule sundayFirst() { return {1, 1}; }
    // ISO 8601: Monday first; week 1 holds the first Thursday.
    [[nodiscard]] static constexpr WeekRule iso8601() { return {2, 4}; }

    friend bool operator==(const WeekRule &, const WeekRule &) = default;
};

// The proleptic Gregorian calendar of one time zone, with the fixed "en_US_POSIX" locale for
// names and patterns, so no answer depends on the user's regional settings. Making one is
// costly, asking it is cheap: make one per batch of dates. Not thread-safe (each question moves
// its inner state).
class GregorianCalendar {
public:
    explicit GregorianCalendar(const TimeZone &zone, WeekRule weeks = WeekRule::sundayFirst());
    ~GregorianCalendar();
    GregorianCalendar(GregorianCalendar &&) noexcept;
    GregorianCalendar &operator=(GregorianCalendar &&) noexcept;

    [[nodiscard]] const TimeZone &timeZone() const noexcept;

    // The day on which the instant falls in the calendar's zone.
    [[nodiscard]] CalendarDay day(Date date);
    // The wall-clock time of the instant in the calendar's zone.
    [[nodiscard]] DateFields fields(Date date);

    // The instant of a wall-clock time. Fields past their range carry over (30 February is
    // 2 March); a time skipped by a daylight-saving change moves on by the change, a repeated
    // one is its first occurrence. Absent beyond the calendar's range.
    [[nodiscard]] std::optional<Date> date(const DateFields &fields);

    // Years, months and days added on the calendar, in that order (a month after 31 January is
    // the last day of February; days keep the wall-clock time across a daylight-saving change),
    // then hours, minutes and seconds as elapsed time. Absent beyond the calendar's range.
    [[nodiscard]] std::optional<Date> adding(const CalendarComponents &amounts, Date date);
    // How far `to` is from `from`, largest unit first, each as many whole units as fit
    // (negative when `to` is earlier).
    [[nodiscard]] CalendarComponents difference(Date from, Date to);
    // Calendar days from the day of `from` to the day of `to`.
    [[nodiscard]] std::int64_t daysBetween(Date from, Date to);

    // 1 Sunday to 7 Saturday.
    [[nodiscard]] int weekday(Date date);
    // 1 for 1 January.
    [[nodiscard]] int dayOfYear(Date date);
    // Under the calendar's week rule; the week may belong to the year before or after.
    [[nodiscard]] int weekOfYear(Date date);
    // The year that week belongs to.
    [[nodiscard]] int yearForWeekOfYear(Date date);

    // The instant written with a pattern of Unicode date-field symbols ("EEEE, d MMMM yyyy").
    [[nodiscard]] std::string format(Date date, std::string_view pattern);
    // The whole text read strictly with such a pattern; absent when it does not fit.
    [[nodiscard]] std::optional<Date> parse(std::string_view text, std::string_view pattern);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zorva::core
