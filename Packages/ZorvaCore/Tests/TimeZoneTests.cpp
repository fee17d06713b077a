/*
 * Checks TimeZone lookup, offsets and daylight saving changes, and the calendar day that
 * GregorianCalendar gives for an instant in a zone. Instants are written as UTC text and parsed,
 * so expected values do not depend on the machine's own zone. The named zones need a time zone
 * database that knows them. One test changes the TZ variable of the whole process and puts it back
 * before it ends.
 */
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorva::core {
namespace {
namespace timeZoneTests {

TEST(TimeZone, NamedZonesAreCheckedAgainstTheDatabase) {
    for (const char *known : {"UTC", "Europe/Berlin", "America/New_York", "GMT+01:00"}) {
        const auto zone = TimeZone::named(known);
        // The next line reads through the optional, so an unknown zone must end the test here.
        ASSERT_TRUE(zone) << known;
        EXPECT_EQ(zone->identifier(), known);
    }
    // An unknown name gives no zone, rather than falling back to UTC or to the current one.
    for (const char *unknown : {"", "Mars/Olympus_Mons", "Etc/Unknown", "Europe/berlin!"}) {
        EXPECT_EQ(TimeZone::named(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(TimeZone::utc().identifier(), "UTC");
}

TEST(TimeZone, FixedZonesAreNamedByTheirOffset) {
    struct Case {
        int seconds;
        const char *identifier;
    };
    // Seconds appear in the name only when they are not zero: 19,800 is 5 hours 30 minutes and
    // gives +05:30, while -3,661 is 1 hour, 1 minute and 1 second west and gives -01:01:01.
    const Case cases[] = {
        {0, "GMT+00:00"},      {19'800, "GMT+05:30"},    {-14'400, "GMT-04:00"},
        {50'400, "GMT+14:00"}, {-3'661, "GMT-01:01:01"}, {86'399, "GMT+23:59:59"},
    };
    const Date instant = *dates::parseISO8601("2026-07-01T12:00:00Z");
    for (const auto &c : cases) {
        const auto zone = TimeZone::fixed(c.seconds);
        ASSERT_TRUE(zone) << c.seconds;
        EXPECT_EQ(zone->identifier(), c.identifier);
        EXPECT_EQ(zone->secondsFromGMT(instant), c.seconds) << c.identifier;
        EXPECT_FALSE(zone->isDaylightSavingTime(instant)) << c.identifier;
        EXPECT_EQ(zone->nextTransition(instant), std::nullopt) << c.identifier;
    }
    // A full day either way is refused; 86,399 in the table above, one second less, is still
    // accepted.
    EXPECT_EQ(TimeZone::fixed(86'400), std::nullopt);
    EXPECT_EQ(TimeZone::fixed(-86'400), std::nullopt);
}

TEST(TimeZone, OffsetsFollowTheDaylightSavingRules) {
    struct Case {
        const char *zone;
        const char *instant;
        int seconds;
        bool daylight;
    };
    // Offsets are seconds east of GMT, so Toronto's winter time is -18,000, five hours behind. In
    // March its clocks change at 02:00 local time, which is 07:00 UTC, and the new offset holds
    // from that very second.
    const Case cases[] = {
        {"America/Toronto", "2026-01-15T12:00:00Z", -18'000, false},
        {"America/Toronto", "2026-07-15T12:00:00Z", -14'400, true},
        // The last second before the change, and the change itself.
        {"America/Toronto", "2026-03-08T06:59:59Z", -18'000, false},
        {"America/Toronto", "2026-03-08T07:00:00Z", -14'400, true},
        {"America/Toronto", "2026-11-01T06:00:00Z", -18'000, false},
        {"Europe/Berlin", "2026-03-29T01:00:00Z", 7'200, true},
        {"Asia/Kolkata", "2026-07-15T12:00:00Z", 19'800, false},
        {"Australia/Sydney", "2026-01-15T12:00:00Z", 39'600, true},
        {"UTC", "2026-07-15T12:00:00Z", 0, false},
    };
    for (const auto &c : cases) {
        const auto zone = TimeZone::named(c.zone);
        ASSERT_TRUE(zone) << c.zone;
        const Date instant = *dates::parseISO8601(c.instant);
        EXPECT_EQ(zone->secondsFromGMT(instant), c.seconds) << c.zone << " " << c.instant;
        EXPECT_EQ(zone->isDaylightSavingTime(instant), c.daylight) << c.zone << " " << c.instant;
    }
}

TEST(TimeZone, NextTransitionIsTheNextChangeOfOffset) {
    const auto toronto = *TimeZone::named("America/Toronto");
    const auto at = [](const char *text) { return *dates::parseISO8601(text); };
    EXPECT_EQ(toronto.nextTransition(at("2026-01-01T00:00:00Z")), at("2026-03-08T07:00:00Z"));
    // The search starts strictly after the given instant: asked at the March change itself, it
    // gives November. A caller can therefore pass each result back in without getting stuck.
    EXPECT_EQ(toronto.nextTransition(at("2026-03-08T07:00:00Z")), at("2026-11-01T06:00:00Z"));
    EXPECT_EQ(TimeZone::named("Europe/Berlin")->nextTransition(at("2026-04-01T00:00:00Z")),
              at("2026-10-25T01:00:00Z"));
    // A zone without changes gives nullopt, not some far date.
    EXPECT_EQ(TimeZone::utc().nextTransition(at("2026-01-01T00:00:00Z")), std::nullopt);
}

TEST(TimeZone, CurrentFollowsTheTZVariable) {
    const char *saved = std::getenv("TZ");
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable is changed.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // EXPECT, unlike ASSERT, goes on after a failure, so the lines that put TZ back still run.
    EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
    // An unset variable must be removed again, not set to an empty text, which the C library does
    // not treat as unset.
    if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(GregorianCalendar, TheDayOfAnInstantDependsOnTheZone) {
    struct Case {
        const char *instant;
        const char *zone;
        CalendarDay day;
    };
    // The offset moves the instant before the day is taken: 23:30 UTC is 00:30 the next day at
    // +01:00, 03:30 UTC is 22:30 the day before in New York in winter, and 10:30 UTC is 00:30 the
    // next day in Kiritimati at +14:00. The 1969 row lies one second before the Unix epoch, where
    // rounding towards zero would give 1 January 1970.
    const Case cases[] = {
        {"2025-03-07T23:30:00Z", "UTC", {2025, 3, 7}},
        {"2025-03-07T23:30:00Z", "GMT+01:00", {2025, 3, 8}},
        {"2025-03-07T23:30:00Z", "Europe/Berlin", {2025, 3, 8}},
        {"2025-03-07T03:30:00Z", "America/New_York", {2025, 3, 6}},
        {"2025-03-07T10:30:00Z", "Pacific/Kiritimati", {2025, 3, 8}},
        // Summer time moves the day boundary by another hour.
        {"2025-03-29T22:30:00Z", "Europe/Berlin", {2025, 3, 29}},
        {"2025-03-30T22:30:00Z", "Europe/Berlin", {2025, 3, 31}},
        {"2024-02-29T12:00:00Z", "UTC", {2024, 2, 29}},
        {"1969-12-31T23:59:59Z", "UTC", {1969, 12, 31}},
    };
    for (const auto &c : cases) {
        GregorianCalendar calendar(*TimeZone::named(c.zone));
        EXPECT_EQ(calendar.day(*dates::parseISO8601(c.instant)), c.day)
            << c.instant << " " << c.zone;
    }
    // One calendar answers for many dates.
    GregorianCalendar utc(TimeZone::utc());
    // The second date is earlier than the first, so nothing kept from one call may affect the
    // next.
    EXPECT_EQ(utc.day(*dates::parseISO8601("2025-01-01T00:00:00Z")), (CalendarDay{2025, 1, 1}));
    EXPECT_EQ(utc.day(*dates::parseISO8601("2024-12-31T23:59:59Z")), (CalendarDay{2024, 12, 31}));
}

} // namespace timeZoneTests
} // namespace
} // namespace zorva::core
