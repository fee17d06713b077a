#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

// The calendar work of the "datetime" tool: always the Gregorian calendar with the fixed
// "en_US_POSIX" locale, so no answer depends on the user's regional settings. Each failure is a
// non-transient ToolError whose message tells the model what to change.
namespace zorva::agents::DateTimeEngine {

// Characters of a date text and of a zone name.
inline constexpr std::size_t maxDateLength = 40;
inline constexpr std::size_t maxZoneLength = 64;

// What `add` adds.
struct Offset {
    std::int64_t years = 0;
    std::int64_t months = 0;
    std::int64_t weeks = 0;
    std::int64_t days = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;

    [[nodiscard]] bool isZero() const noexcept { return *this == Offset{}; }

    static constexpr auto fields() {
        return std::tuple{
            core::field("years", &Offset::years),    core::field("months", &Offset::months),
            core::field("weeks", &Offset::weeks),    core::field("days", &Offset::days),
            core::field("hours", &Offset::hours),    core::field("minutes", &Offset::minutes),
            core::field("seconds", &Offset::seconds)};
    }
    friend bool operator==(const Offset &a, const Offset &b) { return core::equalFields(a, b); }
};

// The distance between two instants: the elapsed seconds, the calendar breakdown and the days
// between the two calendar dates.
struct Difference {
    // Rounded, halves away from zero.
    std::int64_t seconds = 0;
    std::int64_t years = 0;
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t remainingSeconds = 0;
    std::int64_t calendarDays = 0;

    static constexpr auto fields() {
        return std::tuple{core::field("seconds", &Difference::seconds),
                          core::field("years", &Difference::years),
                          core::field("months", &Difference::months),
                          core::field("days", &Difference::days),
                          core::field("hours", &Difference::hours),
                          core::field("minutes", &Difference::minutes),
                          core::field("remainingSeconds", &Difference::remainingSeconds),
                          core::field("calendarDays", &Difference::calendarDays)};
    }
    friend bool operator==(const Difference &a, const Difference &b) {
        return core::equalFields(a, b);
    }
};

// "Z" or "UTC" in any case, else an IANA identifier, blanks around it trimmed.
[[nodiscard]] core::TimeZone timeZone(std::string_view name);
// Weeks start on Sunday; the first week of a year holds 1 January.
[[nodiscard]] core::GregorianCalendar calendar(const core::TimeZone &zone);
// An ISO 8601 date or date-time; one without an offset is wall-clock time in `zone`.
[[nodiscard]] core::Date parse(std::string_view text, const core::TimeZone &zone);
// "2026-03-08T14:30:00-04:00", with "Z" for a zero offset.
[[nodiscard]] std::string iso(core::Date date, const core::TimeZone &zone);
[[nodiscard]] core::Date add(const Offset &offset, core::Date to, const core::TimeZone &zone);
[[nodiscard]] Difference difference(core::Date from, core::Date to, const core::TimeZone &zone);
// "Sunday" to "Saturday".
[[nodiscard]] std::string weekday(core::Date date, const core::TimeZone &zone);
// "UTC-04:00", "UTC+05:30".
[[nodiscard]] std::string offsetLabel(core::Date date, const core::TimeZone &zone);
// Eight "key: value" lines about the instant in the zone.
[[nodiscard]] std::string describe(core::Date date, const core::TimeZone &zone);

} // namespace zorva::agents::DateTimeEngine

template <>
struct std::hash<zorva::agents::DateTimeEngine::Offset>
    : zorva::core::FieldHash<zorva::agents::DateTimeEngine::Offset> {};
template <>
struct std::hash<zorva::agents::DateTimeEngine::Difference>
    : zorva::core::FieldHash<zorva::agents::DateTimeEngine::Difference> {};
