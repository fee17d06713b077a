/*
 * Checks the conversions between dates, numbers and ISO 8601 text, along with simple arithmetic on
 * dates. Numbers count seconds from the start of 2001 or milliseconds from 1970, and text is
 * written in UTC with whole seconds.
 */
#include "ZorvaCore/Support/Dates.hpp"

#include <gtest/gtest.h>

namespace zorva::core::dates {
namespace {
namespace datesTests {

TEST(Dates, ReferenceDateIsTheStartOf2001) {
    const Date reference = fromSecondsSinceReferenceDate(0);
    EXPECT_EQ(iso8601(reference), "2001-01-01T00:00:00Z");
    // From 1970 to 2001 are 31 years with 8 leap days, 11323 days or 978307200 seconds.
    EXPECT_EQ(millisecondsSince1970(reference), 978307200000.0);
}

TEST(Dates, EveryNumericEncodingRoundTripsToTheMicrosecond) {
    const Date date = now();
    EXPECT_EQ(fromSecondsSinceReferenceDate(secondsSinceReferenceDate(date)), date);
    EXPECT_EQ(fromMillisecondsSince1970(millisecondsSince1970(date)), date);
}

TEST(Dates, ISO8601) {
    const auto date = parseISO8601("2024-02-29T23:59:58Z");
    ASSERT_TRUE(date);
    EXPECT_EQ(iso8601(*date), "2024-02-29T23:59:58Z");
    // An offset is subtracted to reach UTC: 01:59:58 less two hours is 23:59:58 on the day before,
    // 29 February in a leap year.
    EXPECT_EQ(parseISO8601("2024-03-01T01:59:58+02:00"), date);
    EXPECT_EQ(parseISO8601("2024-02-29T23:59:58.250Z"), adding(*date, 0.25));
    EXPECT_EQ(iso8601(adding(*date, 0.75)), "2024-02-29T23:59:58Z"); // whole seconds
    for (const char *bad : {"", "2024-02-30T00:00:00Z", "2024-02-29 23:59:58Z",
                            "2024-02-29T23:59:58", "2024-02-29T24:00:00Z", "x"}) {
        EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;
    }
}

TEST(Dates, Arithmetic) {
    const Date start = fromSecondsSinceReferenceDate(100);
    EXPECT_DOUBLE_EQ(secondsBetween(start, adding(start, 2.5)), 2.5);
    EXPECT_EQ(fromSecondsSinceReferenceDate(1e300), fromSecondsSinceReferenceDate(1e200)); // clamped
}

} // namespace datesTests
} // namespace
} // namespace zorva::core::dates
