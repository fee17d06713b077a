/*
 * Checks calendar arithmetic in named time zones: turning wall-clock fields into instants and
 * back, stepping by calendar units, measuring differences, numbering weeks, and formatting or
 * parsing by pattern. Instants are written as ISO 8601 texts, which one helper turns into dates
 * while another builds the calendar for a zone. The cases gather where results are easy to get
 * wrong: month ends, leap days, clock changes and amounts that overflow.
 */
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <optional>
#include <string>

namespace zorva::core {
namespace {
namespace gregorianCalendarTests {

// The text must be valid, because the parse result is dereferenced unchecked.
Date at(const char *iso) {
    return *dates::parseISO8601(iso);
}

// The zone must be one that TimeZone::named finds, since its result is dereferenced unchecked.
// Weeks begin on Sunday unless a test passes another rule.
GregorianCalendar in(const char *zone, WeekRule weeks = WeekRule::sundayFirst()) {
    return GregorianCalendar(*TimeZone::named(zone), weeks);
}

TEST(GregorianCalendar, FieldsAndInstantsRoundTrip) {
    struct Case {
        const char *zone;
        DateFields fields;
        const char *instant;
    };
    // Toronto is at -04:00 on the afternoon of 8 March 2026, so 14:30 there is 18:30 UTC, and at
    // -05:00 in January. Kolkata's midnight at +05:30 falls on the previous UTC day.
    const Case cases[] = {
        {"UTC", {2026, 3, 8, 14, 30, 0, 0}, "2026-03-08T14:30:00Z"},
        {"America/Toronto", {2026, 3, 8, 14, 30, 0, 0}, "2026-03-08T18:30:00Z"},
        {"America/Toronto", {2026, 1, 15, 0, 0, 0, 0}, "2026-01-15T05:00:00Z"},
        {"Asia/Kolkata", {2026, 7, 1, 0, 0, 0, 0}, "2026-06-30T18:30:00Z"},
        {"UTC", {1, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00Z"},
        {"UTC", {9999, 12, 31, 23, 59, 59, 0}, "9999-12-31T23:59:59Z"},
        // Gregorian rules before 1582 too: these days exist.
        {"UTC", {1582, 10, 10, 12, 0, 0, 0}, "1582-10-10T12:00:00Z"},
        {"UTC", {2024, 2, 29, 0, 0, 0, 0}, "2024-02-29T00:00:00Z"},
    };
    for (const auto &c : cases) {
        auto calendar = in(c.zone);
        const auto made = calendar.date(c.fields);
        ASSERT_TRUE(made) << c.instant;
        EXPECT_EQ(dates::iso8601(*made), c.instant) << c.zone;
        EXPECT_EQ(calendar.fields(*made), c.fields) << c.instant;
    }
}

TEST(GregorianCalendar, FieldsPastTheirRangeCarryOver) {
    auto utc = in("UTC");
    struct Case {
        DateFields fields;
        DateFields carried;
    };
    // February 2026 has 28 days, so the 30th lies two days past its end and becomes 2 March.
    // 1,500,000,000 nanoseconds carry one second and leave 500,000,000.
    const Case cases[] = {
        {{2026, 2, 30}, {2026, 3, 2}},
        {{2026, 2, 29}, {2026, 3, 1}},
        // 1000 is no leap year under Gregorian rules.
        {{1000, 2, 29}, {1000, 3, 1}},
        {{2026, 13, 1}, {2027, 1, 1}},
        {{2026, 4, 31}, {2026, 5, 1}},
        {{2026, 1, 1, 24, 0, 0}, {2026, 1, 2}},
        {{2026, 1, 1, 0, 0, 0, 1'500'000'000}, {2026, 1, 1, 0, 0, 1, 500'000'000}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utc.fields(*utc.date(c.fields)), c.carried)
            << c.fields.year << "-" << c.fields.month << "-" << c.fields.day;
    }
    // Below the millisecond the instant keeps microseconds; nanoseconds beyond are cut.
    const auto fine = utc.date({2026, 3, 8, 14, 30, 0, 123'456'789});
    // The instant counts microseconds, so the 123,456,789 nanoseconds are stored as 123,456 and
    // read back as 123,456,000.
    EXPECT_EQ(fine->time_since_epoch().count() % 1'000'000, 123'456);
    EXPECT_EQ(utc.fields(*fine).nanosecond, 123'456'000);
    // A field too large to carry gives no date instead of a wrapped one.
    EXPECT_EQ(utc.date({2026, 1, 1, 0, 0, 0, std::numeric_limits<std::int64_t>::max()}),
              std::nullopt);
}

TEST(GregorianCalendar, SkippedAndRepeatedWallTimes) {
    // The offset goes from -05:00 to -04:00 in March and back in November. 02:30 taken at -05:00
    // is 07:30 UTC, and the earlier 01:30, still at -04:00, is 05:30 UTC.
    auto toronto = in("America/Toronto");
    // 02:30 does not exist on the spring-forward day: it moves on by the hour, to 03:30 EDT.
    EXPECT_EQ(dates::iso8601(*toronto.date({2026, 3, 8, 2, 30})), "2026-03-08T07:30:00Z");
    // 01:30 happens twice on the fall-back day: the first time, in EDT.
    EXPECT_EQ(dates::iso8601(*toronto.date({2026, 11, 1, 1, 30})), "2026-11-01T05:30:00Z");
}

TEST(GregorianCalendar, AddingClampsMonthEndsAndKeepsWallTimeForDays) {
    struct Case {
        const char *zone;
        const char *start;
        // Years, months, days, hours, minutes and seconds in that order; the ones left out are
        // zero.
        CalendarComponents amounts;
        const char *result;
    };
    // The row with six negative amounts: one year and two months back from 1 March 2026 is 1
    // January 2025, three days back is 29 December 2024, and 4:05:06 less is 19:54:54 on the 28th.
    const Case cases[] = {
        {"UTC", "2026-01-31T10:00:00Z", {0, 1}, "2026-02-28T10:00:00Z"},
        {"UTC", "2024-01-31T10:00:00Z", {0, 1}, "2024-02-29T10:00:00Z"},
        {"UTC", "2024-02-29T00:00:00Z", {1}, "2025-02-28T00:00:00Z"},
        {"UTC", "2024-02-29T00:00:00Z", {4}, "2028-02-29T00:00:00Z"},
        // Months first, then days: 28 February and one day.
        {"UTC", "2026-01-31T00:00:00Z", {0, 1, 1}, "2026-03-01T00:00:00Z"},
        {"UTC", "2026-03-31T00:00:00Z", {0, -1}, "2026-02-28T00:00:00Z"},
        {"UTC", "2026-03-01T00:00:00Z", {0, 0, -1}, "2026-02-28T00:00:00Z"},
        {"UTC", "2026-03-01T00:00:00Z", {-1, -2, -3, -4, -5, -6}, "2024-12-28T19:54:54Z"},
        {"UTC", "2026-03-01T00:00:00Z", {0, 0, 0, 0, 0, 90}, "2026-03-01T00:01:30Z"},
        {"UTC", "0001-01-01T00:00:00Z", {0, 0, 0, 0, 0, -1}, "0000-12-31T23:59:59Z"},
        // Across Toronto's spring-forward night: a day keeps 12:00, 24 hours end at 13:00.
        {"America/Toronto", "2026-03-07T17:00:00Z", {0, 0, 1}, "2026-03-08T16:00:00Z"},
        {"America/Toronto", "2026-03-07T17:00:00Z", {0, 0, 0, 24}, "2026-03-08T17:00:00Z"},
        {"America/Toronto", "2026-10-31T16:00:00Z", {0, 0, 1}, "2026-11-01T17:00:00Z"},
    };
    for (const auto &c : cases) {
        auto calendar = in(c.zone);
        const auto result = calendar.adding(c.amounts, at(c.start));
        ASSERT_TRUE(result) << c.start;
        EXPECT_EQ(*result, at(c.result))
            << c.zone << " " << c.start << " → " << dates::iso8601(*result);
    }
    auto utc = in("UTC");
    // Microseconds below the millisecond survive calendar steps.
    const Date fine = at("2026-01-31T00:00:00Z") + std::chrono::microseconds(1'234'567);
    EXPECT_EQ(*utc.adding({0, 1, 1}, fine),
              at("2026-03-01T00:00:00Z") + std::chrono::microseconds(1'234'567));
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // Amounts that push the year out of range or overflow 64 bits once turned into smaller units
    // must yield no date. The last case overflows in minutes and seconds together.
    for (const CalendarComponents &beyond :
         {CalendarComponents{std::int64_t{1} << 40},
          CalendarComponents{0, 0, std::int64_t{1} << 33}, CalendarComponents{0, 0, 0, huge},
          CalendarComponents{0, 0, 0, 0, -huge, -huge}}) {
        EXPECT_EQ(utc.adding(beyond, at("2026-01-01T00:00:00Z")), std::nullopt);
    }
}

TEST(GregorianCalendar, DifferenceCountsWholeUnitsLargestFirst) {
    struct Case {
        const char *zone;
        const char *from;
        const char *to;
        CalendarComponents difference;
        // Counts the midnights between the two instants in the zone, not 24-hour spans: from
        // 23:59:59 to 00:00:00 is one second and one day.
        std::int64_t days;
    };
    // From 17 May 2020, 08:09:10, five years, nine months and 19 days lead to 8 March 2026 at the
    // same time of day; 6:20:55 more gives 14:30:05. When the second instant is earlier, the
    // nonzero parts are negative.
    const Case cases[] = {
        {"UTC", "2026-03-01T00:00:00Z", "2026-03-03T12:00:00Z", {0, 0, 2, 12, 0, 0}, 2},
        {"UTC", "2026-03-03T12:00:00Z", "2026-03-01T00:00:00Z", {0, 0, -2, -12, 0, 0}, -2},
        // A month after 31 January is 28 February, so that is one whole month.
        {"UTC", "2026-01-31T00:00:00Z", "2026-02-28T00:00:00Z", {0, 1, 0, 0, 0, 0}, 28},
        {"UTC", "2024-02-29T00:00:00Z", "2025-02-28T00:00:00Z", {1, 0, 0, 0, 0, 0}, 365},
        {"UTC", "2026-01-30T00:00:00Z", "2026-02-28T00:00:00Z", {0, 1, 0, 0, 0, 0}, 29},
        {"UTC", "2026-01-28T00:00:00Z", "2026-02-27T00:00:00Z", {0, 0, 30, 0, 0, 0}, 30},
        {"UTC", "2020-05-17T08:09:10Z", "2026-03-08T14:30:05Z", {5, 9, 19, 6, 20, 55}, 2121},
        {"UTC", "2026-03-08T23:59:59Z", "2026-03-09T00:00:00Z", {0, 0, 0, 0, 0, 1}, 1},
        {"UTC", "2026-03-08T00:00:00Z", "2026-03-08T00:00:00Z", {}, 0},
        // 23 elapsed hours are one calendar day over the spring-forward night.
        {"America/Toronto", "2026-03-07T17:00:00Z", "2026-03-08T16:00:00Z", {0, 0, 1, 0, 0, 0}, 1},
        // Late evening in Toronto is already the next day in UTC.
        {"America/Toronto", "2026-03-09T03:00:00Z", "2026-03-09T05:00:00Z", {0, 0, 0, 2, 0, 0}, 1},
        {"UTC", "2026-03-09T03:00:00Z", "2026-03-09T05:00:00Z", {0, 0, 0, 2, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        auto calendar = in(c.zone);
        EXPECT_EQ(calendar.difference(at(c.from), at(c.to)), c.difference)
            << c.zone << " " << c.from << " → " << c.to;
        EXPECT_EQ(calendar.daysBetween(at(c.from), at(c.to)), c.days)
            << c.zone << " " << c.from << " → " << c.to;
    }
}

TEST(GregorianCalendar, WeekdaysAndWeeksUnderBothRules) {
    struct Case {
        const char *instant;
        // Sunday is 1 and Saturday 7, under the ISO week rule too.
        int weekday;
        int dayOfYear;
        int week;
        int weekYear;
        int isoWeek;
        int isoWeekYear;
    };
    // The Sunday-first rule gives week 1 to the week holding 1 January; the ISO rule gives it to
    // the week with the year's first Thursday. Friday 1 January 2021 is therefore in week 1 of
    // 2021 by the first and in week 53 of 2020 by the second.
    const Case cases[] = {
        {"2026-03-08T12:00:00Z", 1, 67, 11, 2026, 10, 2026},
        {"2026-01-01T12:00:00Z", 5, 1, 1, 2026, 1, 2026},
        {"2021-01-01T12:00:00Z", 6, 1, 1, 2021, 53, 2020},
        {"2026-12-31T12:00:00Z", 5, 365, 1, 2027, 53, 2026},
        {"2024-12-30T12:00:00Z", 2, 365, 1, 2025, 1, 2025},
        {"2024-12-31T12:00:00Z", 3, 366, 1, 2025, 1, 2025},
        {"2026-03-07T12:00:00Z", 7, 66, 10, 2026, 10, 2026},
    };
    auto sunday = in("UTC");
    auto iso = in("UTC", WeekRule::iso8601());
    for (const auto &c : cases) {
        const Date date = at(c.instant);
        EXPECT_EQ(sunday.weekday(date), c.weekday) << c.instant;
        EXPECT_EQ(iso.weekday(date), c.weekday) << c.instant;
        EXPECT_EQ(sunday.dayOfYear(date), c.dayOfYear) << c.instant;
        EXPECT_EQ(sunday.weekOfYear(date), c.week) << c.instant;
        EXPECT_EQ(sunday.yearForWeekOfYear(date), c.weekYear) << c.instant;
        EXPECT_EQ(iso.weekOfYear(date), c.isoWeek) << c.instant;
        EXPECT_EQ(iso.yearForWeekOfYear(date), c.isoWeekYear) << c.instant;
    }
    // The weekday belongs to the zone's day.
    EXPECT_EQ(in("Pacific/Kiritimati").weekday(at("2026-03-07T12:00:00Z")), 1);
}

TEST(GregorianCalendar, PatternsUseFixedEnglishNamesInEveryLocale) {
    const char *saved = std::setlocale(LC_ALL, nullptr);
    // A copy is needed, since a later setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string previous = saved ? saved : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        const char *zone;
        const char *instant;
        const char *pattern;
        const char *text;
    };
    // XXXXX writes Z for a zero offset and adds seconds when the offset has them, as for Kolkata
    // in the year 5. Berlin's 17:00 UTC in winter is 18:00, hence 6:00 PM.
    const Case cases[] = {
        {"America/Toronto", "2026-03-08T18:30:00Z", "EEEE, d MMMM yyyy, HH:mm:ss",
         "Sunday, 8 March 2026, 14:30:00"},
        {"America/Toronto", "2026-03-08T18:30:00Z", "yyyy-MM-dd'T'HH:mm:ssXXXXX",
         "2026-03-08T14:30:00-04:00"},
        {"UTC", "2026-03-08T18:30:00Z", "yyyy-MM-dd'T'HH:mm:ssXXXXX", "2026-03-08T18:30:00Z"},
        // Local mean time, whose offset has seconds.
        {"Asia/Kolkata", "0005-01-01T00:00:00Z", "yyyy-MM-dd'T'HH:mm:ssXXXXX",
         "0005-01-01T05:53:28+05:53:28"},
        {"Europe/Berlin", "2026-12-24T17:00:00Z", "EEE d MMM y h:mm a", "Thu 24 Dec 2026 6:00 PM"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(in(c.zone).format(at(c.instant), c.pattern), c.text) << c.pattern;
    }
    auto toronto = in("America/Toronto");
    // The text has no offset, so the calendar's zone supplies it: 14:30 at -04:00 is 18:30 UTC.
    EXPECT_EQ(toronto.parse("2026-03-08 14:30", "yyyy-MM-dd HH:mm"), at("2026-03-08T18:30:00Z"));
    EXPECT_EQ(toronto.parse("Sunday, 8 March 2026, 14:30:00", "EEEE, d MMMM yyyy, HH:mm:ss"),
              at("2026-03-08T18:30:00Z"));
    // Parsing is stricter than date: 30 February is refused instead of carried into March. Text
    // left over after the pattern, a missing time and an empty string are refused as well.
    for (const char *refused : {"2026-02-30 10:00", "2026-03-08 14:30 and more", "2026-03-08",
                                "8. März 2026 14:30", ""}) {
        EXPECT_EQ(toronto.parse(refused, "yyyy-MM-dd HH:mm"), std::nullopt) << refused;
    }
    // The locale belongs to the whole process, so later tests would inherit the German one.
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace gregorianCalendarTests
} // namespace
} // namespace zorva::core
