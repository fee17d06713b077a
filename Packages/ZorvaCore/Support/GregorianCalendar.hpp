#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <memory>

namespace zorva::core {

// A day of the Gregorian calendar: the year of its era, the month 1 to 12, the day 1 to 31.
struct CalendarDay {
    int year = 1;
    int month = 1;
    int day = 1;

    friend bool operator==(const CalendarDay &, const CalendarDay &) = default;
};

// The Gregorian calendar of one time zone. Making one is costly, asking it is cheap: make one
// per batch of dates. Not thread-safe (each question moves its inner state).
class GregorianCalendar {
public:
    explicit GregorianCalendar(const TimeZone &zone);
    ~GregorianCalendar();
    GregorianCalendar(GregorianCalendar &&) noexcept;
    GregorianCalendar &operator=(GregorianCalendar &&) noexcept;

    // The day on which the instant falls in the calendar's zone.
    [[nodiscard]] CalendarDay day(Date date);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zorva::core
