/*
 * Pins down the exact answers and refusals of the datetime tool and of the engine below it. The
 * clock is fixed at one instant, on the day Toronto moves its clocks forward, so answers repeat
 * and the daylight saving edge is close at hand. Engine tests pass the zone explicitly to parsing,
 * description, addition and difference. Tool tests send JSON arguments either through the
 * registry, where the schema applies, or straight to run, where the tool's own messages show. The
 * last tests cover how often the clock is read, the standard registry and calls from several
 * threads.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/DateTimeEngine.hpp"
#include "ZorvaAgents/Tools/DateTimeTool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zorva::agents {
namespace {
namespace dateTimeToolTests {

using core::Date;
using core::JSONValue;
using core::TimeZone;
using testing::callThroughRegistry;
using testing::toolFailure;

// Begins with the closing quotation mark, so a test puts the opening mark and the refused text in
// front of it.
const std::string readHint = "\u201d is not a date this tool reads. Use ISO 8601, for example "
                             "2026-03-08, 2026-03-08T14:30:00 or 2026-03-08T14:30:00-04:00.";
const std::string outOfRange = "That date is out of range.";
// One message serves for no counts, for counts of zero and for counts that cannot be read as whole
// numbers.
const std::string addHint =
    "add needs at least one of years, months, weeks, days, hours, minutes, seconds.";

// The result is dereferenced unchecked, so the text must be one that core's reader accepts.
// Expected instants are read here and not with the engine's parse, which is itself under test.
Date isoDate(const char *iso) {
    return *core::dates::parseISO8601(iso);
}

// Dereferences unchecked as well, so the name must be one the zone lookup knows. Names meant to
// fail go to DateTimeEngine::timeZone instead.
TimeZone zone(const char *name) {
    return *TimeZone::named(name);
}

// 2026-03-08T18:30:00Z: a Sunday, 14:30 in Toronto.
const Date fixedNow = isoDate("2026-03-08T18:30:00Z");

// The tool takes its clock as a function, which is what lets the tests hold time still. The lambda
// needs no capture because fixedNow is a namespace-scope constant.
std::shared_ptr<const DateTimeTool> dateTimeTool(const char *defaultZone = "America/Toronto") {
    return std::make_shared<const DateTimeTool>([] { return fixedNow; }, zone(defaultZone));
}

// Goes through the registry, so the arguments must satisfy the schema as well as the tool.
std::string dateTimeCall(const JSONValue &arguments) {
    return callThroughRegistry(dateTimeTool(), arguments).text;
}

// Calls run directly, because the registry would turn down many of these arguments by the schema
// before the tool could give its own message.
std::string refusal(const JSONValue &arguments) {
    return toolFailure([&] { (void)dateTimeTool()->run(arguments, {}, {}); });
}

// Day 67 is 31 + 28 + 8. Week 11 is not the ISO 8601 number, which would be 10: the figures here
// fit weeks that start on Sunday, with week 1 holding 1 January. That week began on 28 December
// 2025, exactly ten weeks before 8 March. By the same count 31 December 1969 falls in week 1.
const std::string torontoAfternoon = "iso: 2026-03-08T14:30:00-04:00\n"
                                     "utc: 2026-03-08T18:30:00Z\n"
                                     "local: Sunday, 8 March 2026, 14:30:00\n"
                                     "timezone: America/Toronto (UTC-04:00, daylight saving time)\n"
                                     "weekday: Sunday\n"
                                     "day_of_year: 67\n"
                                     "week_of_year: 11\n"
                                     "unix: 1772994600";

TEST(DateTimeTool, DefinitionAndContract) {
    const auto datetime = dateTimeTool();
    const auto definition = datetime->definition();
    EXPECT_EQ(definition.name, "datetime");
    // The summary and the schema below are compared in full, so a change of wording in the tool
    // has to be made here too.
    EXPECT_EQ(definition.summary,
              "Dates and times, computed rather than guessed. Operations: now (current time), add "
              "(add or subtract years, months, weeks, days, hours, minutes, seconds), difference "
              "(between date and other_date), weekday, format (describe a date in a zone), "
              "convert (same instant in to_timezone). Dates are ISO 8601; a date without an "
              "offset is local time in \u201ctimezone\u201d.");
    // The seven count properties share these bounds, so the text is written once and spliced in.
    const std::string count = R"({"type":"integer","minimum":-1000000,"maximum":1000000})";
    // Parsed before the comparison, so the spacing of this text does not matter.
    const auto expected = JSONValue::parse(
        R"({"type":"object","required":["operation"],"additionalProperties":false,"properties":{)"
        R"("operation":{"type":"string","enum":["now","add","difference","weekday","format","convert"]},)"
        R"("timezone":{"type":"string","maxLength":64,"description":"IANA time zone such as America/Toronto. Default: the device time zone."},)"
        R"("to_timezone":{"type":"string","maxLength":64,"description":"Target zone for convert."},)"
        R"("date":{"type":"string","maxLength":40,"description":"ISO 8601 date or date-time. Default: now."},)"
        R"("other_date":{"type":"string","maxLength":40,"description":"Second date for difference."},)"
        R"("years":)" +
        count + R"(,"months":)" + count + R"(,"weeks":)" + count + R"(,"days":)" + count +
        R"(,"hours":)" + count + R"(,"minutes":)" + count + R"(,"seconds":)" + count + "}}");
    // ASSERT stops the test here, because the next line dereferences the parsed value.
    ASSERT_TRUE(expected);
    EXPECT_EQ(definition.parameters, *expected);
    EXPECT_EQ(datetime->risk(), ToolRisk::safe);
    EXPECT_EQ(datetime->permission(), PermissionLevel::readOnly);
    EXPECT_EQ(datetime->timeout(), 30.0);
    EXPECT_TRUE(datetime->isIdempotent());
    EXPECT_EQ(datetime->outputSummary(), "Text.");
    // The tool reads and changes nothing, and for a now call it offers neither a scope nor a
    // summary for approval.
    EXPECT_EQ(datetime->approvalScope(JSONValue::object({{"operation", "now"}})), std::nullopt);
    EXPECT_EQ(datetime->approvalSummary(JSONValue::object({{"operation", "now"}})), std::nullopt);
}

TEST(DateTimeEngine, ReadsTheAcceptedDateForms) {
    struct Case {
        const char *text;
        const char *instant;
        // Added to the instant, whose text has whole seconds. Digits past the microsecond are cut,
        // not rounded: ,123456789 gives 123456, where rounding would give 123457.
        std::int64_t microseconds;
    };
    // Without an offset a text is wall-clock time in Toronto (EST until 8 March, then EDT).
    const Case cases[] = {
        {"2026-03-08", "2026-03-08T05:00:00Z", 0},
        {"2026-03-08T14:30", "2026-03-08T18:30:00Z", 0},
        {"2026-03-08 14:30:00", "2026-03-08T18:30:00Z", 0},
        {"2026-03-08T14:30:00.5", "2026-03-08T18:30:00Z", 500'000},
        {"2026-03-08T14:30:00,123456789Z", "2026-03-08T14:30:00Z", 123'456},
        {"2026-03-08T14:30:00 -04:00", "2026-03-08T18:30:00Z", 0},
        {"2026-03-08T14:30:00+0530", "2026-03-08T09:00:00Z", 0},
        {"2026-03-08T14:30:00+05", "2026-03-08T09:30:00Z", 0},
        {"2026-03-08T14:30:00z", "2026-03-08T14:30:00Z", 0},
        {"2026-03-08T14:30:00-00:00", "2026-03-08T14:30:00Z", 0},
        {"2026-03-08T14:30+14:00", "2026-03-08T00:30:00Z", 0},
        {"2026-03-08 Z", "2026-03-08T00:00:00Z", 0},
        {"2026-03-08-04:00", "2026-03-08T04:00:00Z", 0},
        {" \t2026-01-15T08:00\t ", "2026-01-15T13:00:00Z", 0},
        {"2026-03-08T14:30:00Z\n", "2026-03-08T14:30:00Z", 0},
        {"2026-03-08T14:30:00+01:00\r\n", "2026-03-08T13:30:00Z", 0},
        {"2026-03-08\n\n", "2026-03-08T05:00:00Z", 0},
        {"2026-03-08T14:30\u00a0Z", "2026-03-08T14:30:00Z", 0},
        {"2028-02-29", "2028-02-29T05:00:00Z", 0},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 0},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", 0},
        // Spring forward skips 02:30; it reads as 03:30 EDT.
        {"2026-03-08T02:30", "2026-03-08T07:30:00Z", 0},
    };
    // The offset is that of the moment named, not of the day: midnight on 8 March is still EST and
    // gives 05:00Z, while 14:30 the same day is EDT and gives 18:30Z. A date with its own offset
    // ignores this zone, so 2026-03-08-04:00 is midnight at that offset, or 04:00Z.
    const auto toronto = zone("America/Toronto");
    for (const auto &c : cases) {
        EXPECT_EQ(DateTimeEngine::parse(c.text, toronto),
                  isoDate(c.instant) + std::chrono::microseconds(c.microseconds))
            << c.text;
    }
}

TEST(DateTimeEngine, RefusesOtherDateTexts) {
    // Several of these lie just past an accepted form. Offsets reach +14:00 but not +15:00, nine
    // fraction digits are read but not ten, and a small z is read but not a small t. Two line
    // breaks may follow a bare date, but not a Z. The hour 24 and the second 60 are refused too.
    // Day 32 gets this general message, whereas 30 February has one of its own.
    const char *refused[] = {
        "2026-3-8",
        "2026-13-01",
        "2026-00-10",
        "2026-01-00",
        "2026-01-32",
        "0000-01-01",
        "2026-03-08T24:00",
        "2026-03-08T14:60",
        "2026-03-08T14:30:60",
        "2026-03-08t14:30",
        "2026-03-08T14:30:00+15:00",
        "2026-03-08T14:30:00+05:60",
        "2026-03-08T14:30:00+053",
        "2026-03-08T14:30:00.",
        "2026-03-08T14:30:00.1234567890",
        "2026-03-08T14",
        "2026-03-08T14:30:0",
        "2026-03-08TZ",
        "2026-03-08 14:30 EST",
        "March 8, 2026",
        "tomorrow",
        "",
        "+2026-03-08",
        "2026-03-08Z\n\n",
        // Digits other than ASCII are not read as a number.
        "\u0662\u0660\u0662\u0666-03-08",
        "2026-03-08T\u0661\u0664:30",
        "\uff12\uff10\uff12\uff16-03-08",
    };
    const auto utc = TimeZone::utc();
    for (const char *text : refused) {
        // The refused text is quoted unchanged, even when it is empty or holds line breaks.
        EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::parse(text, utc); }),
                  "\u201c" + std::string(text) + readHint)
            << text;
    }
    // Longer than 40 characters: refused, and quoted to 40.
    const std::string longText = "2026-03-08T14:30:00.000000000+05:30       x";
    // The first 40 characters are a complete date followed by blanks, so cutting the text before
    // checking its length would accept it.
    EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::parse(longText, utc); }),
              "\u201c" + longText.substr(0, 40) + readHint);
    EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::parse(std::string(41, '2'), utc); }),
              "\u201c" + std::string(40, '2') + readHint);
    // Forty characters, counted as people see them, are read.
    const std::string spaced = "2026-03-08T14:30:00" + std::string(18, ' ') + "+05";
    // Nineteen characters of date and time, eighteen spaces and three of offset make exactly 40.
    // Any other size would miss the edge this case is for. At +05, 14:30 is 09:30Z.
    ASSERT_EQ(spaced.size(), 40u);
    EXPECT_EQ(DateTimeEngine::parse(spaced, utc), isoDate("2026-03-08T09:30:00Z"));
    // The letter and its combining accent are three bytes but count as one character. With ten for
    // the date and 29 spaces that makes 40, so the added Z is the 41st and is cut from the
    // message. Counting bytes would cut earlier.
    const std::string marked = "e\u0301"
                               "2026-03-08" +
                               std::string(29, ' ');
    EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::parse(marked + "Z", utc); }),
              "\u201c" + marked + readHint);
}

TEST(DateTimeEngine, ImpossibleDaysAreNamed) {
    const auto utc = TimeZone::utc();
    // The year 2100 has no 29 February, because a century is a leap year only when 400 divides it;
    // 2000 below is one. The message names the date alone, its first ten characters, even when a
    // time or an offset follows.
    for (const char *text :
         {"2026-02-30", "2026-02-29", "2026-04-31T10:00", "2100-02-29", "2026-02-30T10:00:00Z"}) {
        EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::parse(text, utc); }),
                  std::string(text).substr(0, 10) + " is not a real calendar date.")
            << text;
    }
    for (const char *text : {"2028-02-29", "2000-02-29", "2026-01-31", "2026-12-31T23:59:59"}) {
        EXPECT_NO_THROW((void)DateTimeEngine::parse(text, utc)) << text;
    }
}

TEST(DateTimeEngine, ResolvesZones) {
    struct Case {
        const char *name;
        const char *identifier;
    };
    // The short names for UTC are read in either case and give the identifier UTC. Other names
    // must match the case of the IANA identifier, so america/toronto is refused below.
    const Case cases[] = {
        {"utc", "UTC"},
        {"z", "UTC"},
        {"Z", "UTC"},
        {"  UTC\t", "UTC"},
        {"America/Toronto", "America/Toronto"},
        {" Europe/Paris ", "Europe/Paris"},
        {"Asia/Kolkata", "Asia/Kolkata"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateTimeEngine::timeZone(c.name).identifier(), c.identifier) << c.name;
    }
    // Builds the whole message around the name as it should be shown, which is trimmed or
    // shortened in the cases further down.
    const auto unknown = [](const std::string &shown) {
        return "Unknown time zone \u201c" + shown +
               "\u201d. Use an IANA identifier such as America/Toronto, Europe/Paris or UTC.";
    };
    // Spaces and tabs around a name are dropped, but a line break is not, so UTC in small letters
    // with a line break after it is unknown.
    for (const char *name : {"Mars/Olympus", "", "utc\n", "america/toronto", "Europe/Paris!"}) {
        EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::timeZone(name); }), unknown(name))
            << name;
    }
    const std::string longName = "Europe/" + std::string(70, 'x');
    // The name has 77 characters and the message shows the first 64.
    EXPECT_EQ(toolFailure([&] { (void)DateTimeEngine::timeZone(longName); }),
              unknown(longName.substr(0, 64)));
    EXPECT_EQ(toolFailure([] { (void)DateTimeEngine::timeZone(" \tMars/Olympus "); }),
              unknown("Mars/Olympus"));
}

TEST(DateTimeEngine, DescribesAnInstant) {
    EXPECT_EQ(DateTimeEngine::describe(fixedNow, zone("America/Toronto")), torontoAfternoon);
    // Midnight UTC on New Year's Day is 05:30 in Kolkata, so the local line must apply an offset
    // that is not a whole number of hours.
    EXPECT_EQ(DateTimeEngine::describe(isoDate("2026-01-01T00:00:00Z"), zone("Asia/Kolkata")),
              "iso: 2026-01-01T05:30:00+05:30\n"
              "utc: 2026-01-01T00:00:00Z\n"
              "local: Thursday, 1 January 2026, 05:30:00\n"
              "timezone: Asia/Kolkata (UTC+05:30, standard time)\n"
              "weekday: Thursday\n"
              "day_of_year: 1\n"
              "week_of_year: 1\n"
              "unix: 1767225600");
    // Before 1970 the Unix time rounds down; local mean time has an offset in seconds.
    EXPECT_EQ(
        DateTimeEngine::describe(isoDate("1969-12-31T23:59:59Z") + std::chrono::milliseconds(500),
                                 TimeZone::utc()),
        "iso: 1969-12-31T23:59:59Z\n"
        "utc: 1969-12-31T23:59:59Z\n"
        "local: Wednesday, 31 December 1969, 23:59:59\n"
        "timezone: UTC (UTC+00:00, standard time)\n"
        "weekday: Wednesday\n"
        "day_of_year: 365\n"
        "week_of_year: 1\n"
        "unix: -1");
    // The ISO form keeps the seconds of the offset, so the text still names the exact instant. The
    // label below leaves them out and shows hours and minutes.
    EXPECT_EQ(DateTimeEngine::iso(isoDate("1800-01-01T00:00:00Z"), zone("Asia/Kolkata")),
              "1800-01-01T05:53:28+05:53:28");
    EXPECT_EQ(DateTimeEngine::offsetLabel(isoDate("1800-01-01T00:00:00Z"), zone("Asia/Kolkata")),
              "UTC+05:53");
    struct Label {
        const char *zone;
        const char *label;
    };
    // The zones cover both signs, offsets of half and three quarters of an hour, and a far eastern
    // and a far western one. St. John's reads -02:30 rather than its winter -03:30 because its
    // clocks had gone forward that morning too.
    for (const auto &c :
         {Label{"America/St_Johns", "UTC-02:30"}, Label{"Asia/Kathmandu", "UTC+05:45"},
          Label{"Pacific/Kiritimati", "UTC+14:00"}, Label{"UTC", "UTC+00:00"},
          Label{"Pacific/Pago_Pago", "UTC-11:00"}}) {
        EXPECT_EQ(DateTimeEngine::offsetLabel(fixedNow, zone(c.zone)), c.label) << c.zone;
    }
}

TEST(DateTimeEngine, AddsOnTheCalendarThenElapsedTime) {
    struct Case {
        const char *zone;
        const char *start;
        // The cases name just the units they use; the others stay zero, as the isZero check at the
        // end of this test shows.
        DateTimeEngine::Offset offset;
        const char *result;
    };
    // A month added to 31 January ends on 28 February, the last day there is. Two weeks less one
    // day are 13 days, from 1 to 14 January. The long case needs years and months before days:
    // 7973 years and 11 months lead to 1 December 9999, and 30 days more to the 31st, the last day
    // in range.
    const Case cases[] = {
        {"UTC", "2026-01-31T00:00:00Z", {.months = 1}, "2026-02-28T00:00:00Z"},
        {"UTC", "2026-01-01T00:00:00Z", {.weeks = 2, .days = -1}, "2026-01-14T00:00:00Z"},
        {"UTC", "2026-03-01T00:00:00Z", {.seconds = -1}, "2026-02-28T23:59:59Z"},
        {"UTC",
         "2026-01-01T00:00:00Z",
         {.years = 7973, .months = 11, .days = 30},
         "9999-12-31T00:00:00Z"},
        // Across the spring-forward night a day keeps 09:00, 24 hours end at 10:00.
        {"America/Toronto", "2026-03-07T14:00:00Z", {.days = 1}, "2026-03-08T13:00:00Z"},
        {"America/Toronto", "2026-03-07T14:00:00Z", {.hours = 24}, "2026-03-08T14:00:00Z"},
        {"America/Toronto", "2026-03-07T14:00:00Z", {.minutes = 1440}, "2026-03-08T14:00:00Z"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateTimeEngine::add(c.offset, isoDate(c.start), zone(c.zone)), isoDate(c.result))
            << c.zone << " " << c.start;
    }
    // This is 9007199254740991, the largest whole number that a double holds exactly together with
    // all the smaller ones. The tool test for add sends the next number up and has it refused as a
    // count.
    constexpr std::int64_t huge = (std::int64_t{1} << 53) - 1;
    struct Beyond {
        const char *start;
        DateTimeEngine::Offset offset;
    };
    // The range runs from year 1 to year 9999: 2026 years back from 2026 would be year 0, and one
    // second is enough to leave it at either end. The larger counts must give the same message and
    // not wrap round to a date that looks valid. INT64_MAX / 7 weeks still fit 64 bits as days,
    // but not with INT64_MAX days added.
    const Beyond beyond[] = {
        {"2026-01-01T00:00:00Z", {.years = 8000}},
        {"2026-01-01T00:00:00Z", {.years = -2026}},
        {"0001-01-01T00:00:00Z", {.seconds = -1}},
        {"9999-12-31T23:59:59Z", {.seconds = 1}},
        {"2026-01-01T00:00:00Z", {.years = 1'000'000}},
        {"2026-01-01T00:00:00Z", {.days = -1'000'000}},
        {"2026-01-01T00:00:00Z", {.years = huge}},
        {"2026-01-01T00:00:00Z", {.weeks = huge, .days = huge}},
        {"2026-01-01T00:00:00Z", {.hours = huge}},
        {"2026-01-01T00:00:00Z", {.hours = -huge, .minutes = -huge, .seconds = -huge}},
        // Weeks whose days no 64-bit count holds, alone and with days.
        {"2026-01-01T00:00:00Z", {.weeks = -INT64_MAX}},
        {"2026-01-01T00:00:00Z", {.weeks = INT64_MAX / 7, .days = INT64_MAX}},
    };
    for (const auto &c : beyond) {
        EXPECT_EQ(toolFailure([&] {
                      (void)DateTimeEngine::add(c.offset, isoDate(c.start), TimeZone::utc());
                  }),
                  outOfRange)
            << c.start;
    }
    // Out of range in the zone, not in UTC.
    EXPECT_EQ(toolFailure([] {
                  (void)DateTimeEngine::add({.hours = 1}, isoDate("9999-12-31T22:30:00Z"),
                                            zone("Asia/Tokyo"));
              }),
              outOfRange);
    // The weeks case guards against a check that looks at some units and forgets others, which
    // would make a real offset pass for none.
    EXPECT_TRUE(DateTimeEngine::Offset{}.isZero());
    EXPECT_FALSE(DateTimeEngine::Offset{.weeks = 1}.isZero());
}

TEST(DateTimeEngine, DifferenceMeasuresBothWays) {
    const auto utc = TimeZone::utc();
    const Date a = isoDate("2026-03-01T00:00:00Z");
    const Date b = isoDate("2026-03-03T12:00:00Z");
    // The values are the elapsed seconds, then the years, months, days, hours, minutes and seconds
    // of the breakdown, then the calendar days. Two and a half days are 216000 seconds.
    EXPECT_EQ(DateTimeEngine::difference(a, b, utc),
              (DateTimeEngine::Difference{216'000, 0, 0, 2, 12, 0, 0, 2}));
    // Swapping the dates changes the sign of each value that is not zero, so the parts of a
    // breakdown agree in direction.
    EXPECT_EQ(DateTimeEngine::difference(b, a, utc),
              (DateTimeEngine::Difference{-216'000, 0, 0, -2, -12, 0, 0, -2}));
    EXPECT_EQ(DateTimeEngine::difference(a, a, utc), DateTimeEngine::Difference{});
    // Elapsed seconds round halves away from zero.
    using std::chrono::microseconds;
    struct Rounding {
        std::int64_t micros;
        std::int64_t seconds;
    };
    // The negative half tells two methods apart: adding a half and rounding down would give 0 for
    // -500000, not -1.
    for (const auto &c :
         {Rounding{499'999, 0}, Rounding{500'000, 1}, Rounding{-500'000, -1}, Rounding{-499'999, 0},
          Rounding{1'500'000, 2}, Rounding{-2'500'001, -3}}) {
        EXPECT_EQ(DateTimeEngine::difference(a, a + microseconds(c.micros), utc).seconds, c.seconds)
            << c.micros;
    }
}

TEST(DateTimeTool, NowFormatAndWeekday) {
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "now"}})), torontoAfternoon);
    // "now" reads a given date but answers with the clock.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "now"}, {"date", "1999-01-01"}})),
              torontoAfternoon);
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "format"},
                                              {"date", "2026-03-08T14:30:00-04:00"},
                                              {"timezone", "America/Toronto"}})),
              torontoAfternoon);
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "format"}})), torontoAfternoon);
    // The weekday line stands in front of the full description, which has a weekday line of its
    // own, so the day appears twice.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "weekday"}})),
              "weekday: Sunday\n" + torontoAfternoon);
    // Sixteen characters are the first line with its line break.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "weekday"}, {"date", "2026-03-09"}}))
                  .substr(0, 16),
              "weekday: Monday\n");
    // A zone that is not a string is the default zone.
    EXPECT_EQ(dateTimeTool()
                  ->run(JSONValue::object({{"operation", "now"}, {"timezone", 5}}), {}, {})
                  .text,
              torontoAfternoon);
    // The padded small-letter name gives the identifier UTC. It is the same instant, so compared
    // with the Toronto text only the iso, local and timezone lines differ.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "now"}, {"timezone", " utc "}})),
              "iso: 2026-03-08T18:30:00Z\n"
              "utc: 2026-03-08T18:30:00Z\n"
              "local: Sunday, 8 March 2026, 18:30:00\n"
              "timezone: UTC (UTC+00:00, standard time)\n"
              "weekday: Sunday\n"
              "day_of_year: 67\n"
              "week_of_year: 11\n"
              "unix: 1772994600");
}

TEST(DateTimeTool, ConvertIndentsBothDescriptions) {
    // The first part is shown in the tool's default zone, as no timezone is given. 18:30Z plus
    // 05:30 is exactly midnight, so the second part falls on the next day, with weekday and
    // day_of_year one further on.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "convert"},
                                              {"date", "2026-03-08T14:30:00-04:00"},
                                              {"to_timezone", "Asia/Kolkata"}})),
              "from:\n"
              "  iso: 2026-03-08T14:30:00-04:00\n"
              "  utc: 2026-03-08T18:30:00Z\n"
              "  local: Sunday, 8 March 2026, 14:30:00\n"
              "  timezone: America/Toronto (UTC-04:00, daylight saving time)\n"
              "  weekday: Sunday\n"
              "  day_of_year: 67\n"
              "  week_of_year: 11\n"
              "  unix: 1772994600\n"
              "to:\n"
              "  iso: 2026-03-09T00:00:00+05:30\n"
              "  utc: 2026-03-08T18:30:00Z\n"
              "  local: Monday, 9 March 2026, 00:00:00\n"
              "  timezone: Asia/Kolkata (UTC+05:30, standard time)\n"
              "  weekday: Monday\n"
              "  day_of_year: 68\n"
              "  week_of_year: 11\n"
              "  unix: 1772994600");
    for (const JSONValue &missing : {JSONValue(), JSONValue(4), JSONValue::array({"UTC"})}) {
        auto arguments = JSONValue::object({{"operation", "convert"}});
        // The default value stands for leaving the argument out, so the key is not sent at all in
        // that round. The other two send a number and an array, which count as missing too.
        if (missing.kind() != JSONValue::Kind::null) {
            arguments = JSONValue::object({{"operation", "convert"}, {"to_timezone", missing}});
        }
        EXPECT_EQ(refusal(arguments), "convert needs \u201cto_timezone\u201d.");
    }
    // A zone that is given but unknown gets the zone message, not the one for a missing argument.
    EXPECT_EQ(
        refusal(JSONValue::object({{"operation", "convert"}, {"to_timezone", "Mars/Olympus"}})),
        "Unknown time zone \u201cMars/Olympus\u201d. Use an IANA identifier such as "
        "America/Toronto, Europe/Paris or UTC.");
}

TEST(DateTimeTool, AddAnswersWithTheStartAndTheResult) {
    // The start comes back as a single line, and the full description belongs to the result. Day
    // 59 is 31 + 28, the last day of February.
    EXPECT_EQ(dateTimeCall(JSONValue::object({{"operation", "add"},
                                              {"date", "2026-01-31T10:00:00Z"},
                                              {"months", 1},
                                              {"timezone", "UTC"}})),
              "start: 2026-01-31T10:00:00Z\n"
              "iso: 2026-02-28T10:00:00Z\n"
              "utc: 2026-02-28T10:00:00Z\n"
              "local: Saturday, 28 February 2026, 10:00:00\n"
              "timezone: UTC (UTC+00:00, standard time)\n"
              "weekday: Saturday\n"
              "day_of_year: 59\n"
              "week_of_year: 9\n"
              "unix: 1772272800");
    // Keeps the start and iso lines, which are enough to check the sum. The second search begins
    // just after the first line break; a text with fewer than two breaks comes back whole.
    const auto firstLines = [](const JSONValue &arguments) {
        const auto text = dateTimeCall(arguments);
        const auto second = text.find('\n', text.find('\n') + 1);
        return text.substr(0, second);
    };
    // Spring forward in Toronto: a day keeps the wall clock, 24 hours move it one hour on.
    EXPECT_EQ(firstLines(JSONValue::object(
                  {{"operation", "add"}, {"date", "2026-03-07T09:00"}, {"days", 1}})),
              "start: 2026-03-07T09:00:00-05:00\niso: 2026-03-08T09:00:00-04:00");
    EXPECT_EQ(firstLines(JSONValue::object(
                  {{"operation", "add"}, {"date", "2026-03-07T09:00"}, {"hours", 24}})),
              "start: 2026-03-07T09:00:00-05:00\niso: 2026-03-08T10:00:00-04:00");
    // One week back and two days on make five days back, from 8 to 3 March. Then 1 hour 30 minutes
    // less 15 seconds give 01:29:45. Both ends have -05:00, because midnight on 8 March lies
    // before the clock change.
    EXPECT_EQ(firstLines(JSONValue::object({{"operation", "add"},
                                            {"date", "2026-03-08"},
                                            {"weeks", -1},
                                            {"days", 2},
                                            {"hours", 1},
                                            {"minutes", 30},
                                            {"seconds", -15}})),
              "start: 2026-03-08T00:00:00-05:00\niso: 2026-03-03T01:29:45-05:00");
    // Without a date the clock's instant is the start.
    EXPECT_EQ(firstLines(JSONValue::object({{"operation", "add"}, {"minutes", -30}})),
              "start: 2026-03-08T14:30:00-04:00\niso: 2026-03-08T14:00:00-04:00");
    // The counts are fine by themselves here, so the engine's range check answers, not the hint
    // about missing units.
    EXPECT_EQ(
        refusal(JSONValue::object({{"operation", "add"}, {"date", "2026-01-01"}, {"years", 8000}})),
        outOfRange);
    // A count that is a fraction, a string or too large is treated as if it were not given, so
    // each of these calls ends up with nothing to add. The last value is 2^53, one past the
    // largest count. Several break the schema and reach the tool only because refusal calls it
    // directly.
    for (const auto &counts :
         {JSONValue::object({{"operation", "add"}}),
          JSONValue::object({{"operation", "add"}, {"days", 0}, {"hours", 0}}),
          JSONValue::object({{"operation", "add"}, {"days", 1.5}}),
          JSONValue::object({{"operation", "add"}, {"days", "1"}}),
          JSONValue::object({{"operation", "add"}, {"years", 1e300}}),
          JSONValue::object({{"operation", "add"}, {"months", 9007199254740992.0}})}) {
        EXPECT_EQ(refusal(counts), addHint) << counts.serialized();
    }
}

TEST(DateTimeTool, DifferenceAnswersInEightLines) {
    // Fixes the zone to UTC, so the from and to lines come back in the form in which the dates
    // were sent.
    const auto difference = [](const char *date, const char *other) {
        return dateTimeCall(JSONValue::object({{"operation", "difference"},
                                               {"date", date},
                                               {"other_date", other},
                                               {"timezone", "UTC"}}));
    };
    // Two days and twelve hours: 216000 seconds, 60 hours at 3600 seconds each, 2.5 days at 86400.
    // Kept in a variable because the same text is expected again under another locale.
    const std::string later =
        "from: 2026-03-01T00:00:00Z\n"
        "to: 2026-03-03T12:00:00Z\n"
        "direction: other_date is later than date\n"
        "elapsed_seconds: 216000\n"
        "elapsed_hours: 60\n"
        "elapsed_days: 2.5\n"
        "calendar_days: 2\n"
        "breakdown: 0 years, 0 months, 2 days, 12 hours, 0 minutes, 0 seconds";
    EXPECT_EQ(difference("2026-03-01T00:00:00Z", "2026-03-03T12:00:00Z"), later);
    {
        // The numbers read the same in a comma-decimal locale.
        const testing::CommaDecimalLocale locale;
        EXPECT_EQ(difference("2026-03-01T00:00:00Z", "2026-03-03T12:00:00Z"), later);
    }
    // Each part of the breakdown carries its own minus sign, and parts that are zero are written
    // without one.
    EXPECT_EQ(difference("2026-03-03T12:00:00Z", "2026-03-01T00:00:00Z"),
              "from: 2026-03-03T12:00:00Z\n"
              "to: 2026-03-01T00:00:00Z\n"
              "direction: other_date is earlier than date\n"
              "elapsed_seconds: -216000\n"
              "elapsed_hours: -60\n"
              "elapsed_days: -2.5\n"
              "calendar_days: -2\n"
              "breakdown: 0 years, 0 months, -2 days, -12 hours, 0 minutes, 0 seconds");
    // Four tenths of a second round to zero elapsed seconds, and the direction agrees with that
    // figure, calling the instants equal. The to line shows whole seconds, so both dates look the
    // same.
    EXPECT_EQ(difference("2026-03-01T00:00:00Z", "2026-03-01T00:00:00.4Z"),
              "from: 2026-03-01T00:00:00Z\n"
              "to: 2026-03-01T00:00:00Z\n"
              "direction: the two instants are equal\n"
              "elapsed_seconds: 0\n"
              "elapsed_hours: 0\n"
              "elapsed_days: 0\n"
              "calendar_days: 0\n"
              "breakdown: 0 years, 0 months, 0 days, 0 hours, 0 minutes, 0 seconds");
    // The breakdown takes the largest units first: 5 years lead to 17 May 2025, 9 months to 17
    // February 2026 and 19 days to 8 March at 08:09:10. The 6 hours, 20 minutes and 55 seconds
    // left reach 14:30:05. Hours and days are shown with 15 significant digits.
    EXPECT_EQ(difference("2020-05-17T08:09:10Z", "2026-03-08T14:30:05Z"),
              "from: 2020-05-17T08:09:10Z\n"
              "to: 2026-03-08T14:30:05Z\n"
              "direction: other_date is later than date\n"
              "elapsed_seconds: 183277255\n"
              "elapsed_hours: 50910.3486111111\n"
              "elapsed_days: 2121.26452546296\n"
              "calendar_days: 2121\n"
              "breakdown: 5 years, 9 months, 19 days, 6 hours, 20 minutes, 55 seconds");
    // In Toronto the day across the spring-forward night is 23 hours long.
    const auto acrossTheChange =
        dateTimeCall(JSONValue::object({{"operation", "difference"},
                                        {"date", "2026-03-07T14:30"},
                                        {"other_date", "2026-03-08T14:30"}}));
    // Elapsed figures count real time and the rest follows the calendar: 23 hours are 82800
    // seconds and 23/24 of a day, yet the same wall-clock time one date later is one calendar day
    // and a breakdown of exactly one day.
    EXPECT_EQ(acrossTheChange.substr(acrossTheChange.find("elapsed_seconds")),
              "elapsed_seconds: 82800\n"
              "elapsed_hours: 23\n"
              "elapsed_days: 0.958333333333333\n"
              "calendar_days: 1\n"
              "breakdown: 0 years, 0 months, 1 days, 0 hours, 0 minutes, 0 seconds");
    // Without a date the clock's instant is the start.
    const auto fromNow = dateTimeCall(
        JSONValue::object({{"operation", "difference"}, {"other_date", "2026-03-09"}}));
    // Without a timezone argument, the bare date 2026-03-09 means midnight in the tool's default
    // zone, hence -04:00.
    EXPECT_EQ(fromNow.substr(0, fromNow.find("\ndirection")),
              "from: 2026-03-08T14:30:00-04:00\nto: 2026-03-09T00:00:00-04:00");
    const std::string missing =
        "difference needs \u201cother_date\u201d (and \u201cdate\u201d, which defaults to now).";
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "difference"}})), missing);
    // A value that is not a string counts as missing. A string that is no date, as in the next
    // check, gets the reading hint instead.
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "difference"}, {"other_date", 20260308}})),
              missing);
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "difference"}, {"other_date", "soon"}})),
              "\u201csoon" + readHint);
}

TEST(DateTimeTool, RefusalsComeInTheirOrder) {
    // A missing name, an unknown one, a number and a name in capitals share one message, so
    // operation names must match in case.
    EXPECT_EQ(refusal(JSONValue::object({})), "Unknown operation.");
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "tomorrow"}})), "Unknown operation.");
    EXPECT_EQ(refusal(JSONValue::object({{"operation", 3}})), "Unknown operation.");
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "NOW"}})), "Unknown operation.");
    // The zone is read first, then the date, whatever the operation.
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "now"}, {"date", "2026-02-30"}})),
              "2026-02-30 is not a real calendar date.");
    EXPECT_EQ(refusal(JSONValue::object({{"operation", "tomorrow"}, {"date", "soon"}})),
              "\u201csoon" + readHint);
    EXPECT_EQ(refusal(JSONValue::object(
                  {{"operation", "now"}, {"date", "soon"}, {"timezone", "Mars/Olympus"}})),
              "Unknown time zone \u201cMars/Olympus\u201d. Use an IANA identifier such as "
              "America/Toronto, Europe/Paris or UTC.");
}

TEST(DateTimeTool, ReadsTheClockOncePerCall) {
    // The lambda holds a shared pointer, so the copy kept by the tool and the test count on the
    // same number. It also lets the lambda change the count without being mutable, since the
    // pointer itself stays the same.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto counting = std::make_shared<const DateTimeTool>(
        [calls] {
            ++*calls;
            return fixedNow;
        },
        TimeZone::utc());
    (void)counting->run(JSONValue::object({{"operation", "add"}, {"days", 1}}), {}, {});
    // The call has no date, so the clock gives the start, and a single reading ties the whole
    // answer to one instant.
    EXPECT_EQ(calls->load(), 1);
    (void)toolFailure([&] {
        (void)counting->run(JSONValue::object({{"operation", "bogus"}}), {}, {});
    });
    // An unknown operation reads the clock too, because the date, which defaults to now, is
    // settled before the operation is looked at.
    EXPECT_EQ(calls->load(), 2);
}

TEST(DateTimeTool, SchemaBoundsComeFromTheRegistryPath) {
    // Uses the registry path, unlike refusal, so the schema is what turns these arguments down.
    // The test asks for a message but leaves its wording open.
    const auto schemaRefusal = [](const JSONValue &arguments) {
        return toolFailure([&] { (void)callThroughRegistry(dateTimeTool(), arguments); });
    };
    for (const auto &arguments : {
             // One past the limit of 1000000. The other arguments break one rule each as well: a
             // fraction, an operation outside the list, 41 characters where 40 are allowed, 65
             // where 64 are, an unknown key and a missing operation.
             JSONValue::object({{"operation", "add"}, {"days", 1'000'001}}),
             JSONValue::object({{"operation", "add"}, {"days", 1.5}}),
             JSONValue::object({{"operation", "yesterday"}}),
             JSONValue::object({{"operation", "now"}, {"date", std::string(41, '1')}}),
             JSONValue::object({{"operation", "now"}, {"timezone", std::string(65, 'x')}}),
             JSONValue::object({{"operation", "now"}, {"when", "now"}}),
             JSONValue::object({{"date", "2026-03-08"}}),
         }) {
        EXPECT_FALSE(schemaRefusal(arguments).empty()) << arguments.serialized();
    }
    // The standard registry holds the tool with the services' clock and zone.
    StandardToolServices services;
    // Set before the registry is built, since standard receives the services as its argument.
    services.now = [] { return fixedNow; };
    services.defaultTimeZone = zone("America/Toronto");
    const auto registry = ToolRegistry::standard(services);
    const auto registered = registry.resolve("datetime", {"datetime"});
    // The expected text contains both the fixed instant and the Toronto zone, so it checks that
    // both values reached the tool.
    EXPECT_EQ(registered->run(JSONValue::object({{"operation", "now"}}), {}, {}).text,
              torontoAfternoon);
}

TEST(DateTimeTool, CallsRunSideBySide) {
    // One tool object serves the four threads, so a call that kept state in it could disturb the
    // others.
    const auto shared = dateTimeTool("Europe/Paris");
    // Sized before the threads start and not resized after, and each thread writes just its own
    // element, so the writes need no lock.
    std::vector<std::string> answers(4);
    {
        // The inner block matters: a jthread joins when it is destroyed, so at the closing brace
        // the threads are done and the answers can be read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // The index is captured by value, because the loop variable moves on while the thread
            // runs. The rest is shared by reference and outlives the threads.
            threads.emplace_back([&, i] {
                for (int round = 0; round < 20; ++round) {
                    // Each round overwrites the one before, so the comparison below sees the last
                    // of the 20 answers.
                    answers[i] = shared
                                     ->run(JSONValue::object({{"operation", "convert"},
                                                              {"to_timezone", "Asia/Tokyo"}}),
                                           {}, {})
                                     .text;
                }
            });
        }
    }
    for (const auto &answer : answers) {
        EXPECT_EQ(answer, answers.front());
    }
    // Equal answers could all be equally wrong, so one line of the conversion is checked as well.
    // The two leading spaces are the indent that convert gives its descriptions.
    EXPECT_NE(answers.front().find("  timezone: Asia/Tokyo (UTC+09:00, standard time)"),
              std::string::npos);
}

} // namespace dateTimeToolTests
} // namespace
} // namespace zorva::agents
