#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorva::core {
namespace {

TEST(TimeZone, NamedZonesAreCheckedAgainstTheDatabase) {
    for (const char *known : {"UTC", "Europe/Berlin", "America/New_York", "GMT+01:00"}) {
        const auto zone = TimeZone::named(known);
        ASSERT_TRUE(zone) << known;
        EXPECT_EQ(zone->identifier(), known);
    }
    for (const char *unknown : {"", "Mars/Olympus_Mons", "Etc/Unknown", "Europe/berlin!"}) {
        EXPECT_EQ(TimeZone::named(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(TimeZone::utc().identifier(), "UTC");
}

TEST(TimeZone, CurrentFollowsTheTZVariable) {
    const char *saved = std::getenv("TZ");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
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
    EXPECT_EQ(utc.day(*dates::parseISO8601("2025-01-01T00:00:00Z")), (CalendarDay{2025, 1, 1}));
    EXPECT_EQ(utc.day(*dates::parseISO8601("2024-12-31T23:59:59Z")), (CalendarDay{2024, 12, 31}));
}

} // namespace
} // namespace zorva::core
