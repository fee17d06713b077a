/*
 * Reads date texts and zone names, does calendar arithmetic in a given zone, and formats the
 * results. A date text passes through DateScanner, which only splits it into groups of characters;
 * parse then checks the ranges, settles the zone and asks the calendar for the instant. Each
 * function builds its own calendar through the calendar function, so all of them share one week
 * rule and no state lasts between calls. Input that can't be used ends in a ToolError whose
 * message says what is wrong.
 */
#include "ZorvaAgents/Tools/DateTimeEngine.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <optional>

namespace zorva::agents::DateTimeEngine {
namespace {

using core::Date;
using core::TimeZone;
using core::numbers::decimal;

constexpr std::string_view isoPattern = "yyyy-MM-dd'T'HH:mm:ssXXXXX";
constexpr std::string_view localPattern = "EEEE, d MMMM yyyy, HH:mm:ss";
constexpr std::string_view weekdayPattern = "EEEE";
constexpr std::int64_t microsPerSecond = 1'000'000;

// The groups of an accepted date text, each empty when absent.
struct DateGroups {
    // These are views into the scanned text and own nothing, so that text must outlive them. For
    // "2026-03-08T14:30-04:00" the hour is "14", the zone is "-04:00", and second and fraction
    // stay empty.
    std::string_view year, month, day, hour, minute, second, fraction, zone;
};

// Reads the grammar date [("T" | " ") hh:mm [:ss [("." | ",") 1-9 digits]]] white space*
// [zone], where zone is "Z", "z" or a sign, two hour digits and optionally two minute digits
// with or without ":"; the text may end in one line break after the zone. Digits are ASCII.
class DateScanner {
public:
    explicit DateScanner(std::string_view text)
        : m_text(text) {}

    // Only the date is required. The optional parts don't report failure; they leave their
    // characters unread, and the final check for the end rejects the text. "2026-03-08T14" fails
    // this way, because "T14" without minutes is handed back.
    std::optional<DateGroups> scan() {
        DateGroups groups;
        if (!digits(4, groups.year) || !literal('-') || !digits(2, groups.month) || !literal('-') ||
            !digits(2, groups.day)) {
            return std::nullopt;
        }
        time(groups);
        skipWhitespace();
        zone(groups);
        return atEnd() ? std::optional(groups) : std::nullopt;
    }

private:
    [[nodiscard]] static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Moves on and sets the group only if all the digits are there. The position never passes the
    // end of the text, so the unsigned subtraction can't wrap around.
    bool digits(std::size_t count, std::string_view &group) {
        if (m_text.size() - m_at < count) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!isDigit(m_text[m_at + i])) {
                return false;
            }
        }
        group = m_text.substr(m_at, count);
        m_at += count;
        return true;
    }

    bool literal(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool literalOf(std::string_view set) {
        if (m_at < m_text.size() && set.find(m_text[m_at]) != std::string_view::npos) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Each optional part is taken whole or not at all; no later part could start with what a
    // part that failed began with, so nothing needs retrying.
    void time(DateGroups &groups) {
        const std::size_t start = m_at;
        // Groups are collected in a copy, so an hour read before a missing minute never reaches
        // the caller.
        DateGroups taken = groups;
        if (!literalOf("T ") || !digits(2, taken.hour) || !literal(':') ||
            !digits(2, taken.minute)) {
            m_at = start;
            return;
        }
        const std::size_t beforeSeconds = m_at;
        if (!literal(':') || !digits(2, taken.second)) {
            // Going back to before the colon keeps the hour and minute but leaves the rest unread:
            // "14:30:5" stops at ":5", which makes the whole scan fail.
            taken.second = {};
            m_at = beforeSeconds;
        } else if (const std::size_t beforeFraction = m_at;
                   !literalOf(".,") || !fractionDigits(taken.fraction)) {
            taken.fraction = {};
            m_at = beforeFraction;
        }
        groups = taken;
    }

    bool fractionDigits(std::string_view &group) {
        const std::size_t start = m_at;
        // Nine digits are nanoseconds. A tenth stays unread and so makes the text invalid rather
        // than being rounded away; parse also relies on this limit when it pads the fraction.
        while (m_at < m_text.size() && m_at - start < 9 && isDigit(m_text[m_at])) {
            ++m_at;
        }
        group = m_text.substr(start, m_at - start);
        return !group.empty();
    }

    void skipWhitespace() {
        while (m_at < m_text.size()) {
            auto next = static_cast<int32_t>(m_at);
            UChar32 c = 0;
            // Decodes a whole UTF-8 character, since white space may take several bytes. A
            // malformed sequence gives a negative value and ends the skipping with the position
            // still in front of it.
            U8_NEXT(m_text.data(), next, static_cast<int32_t>(m_text.size()), c);
            if (c < 0 || !core::text::isWhitespace(static_cast<char32_t>(c))) {
                return;
            }
            m_at = static_cast<std::size_t>(next);
        }
    }

    void zone(DateGroups &groups) {
        const std::size_t start = m_at;
        if (literalOf("Zz")) {
            groups.zone = m_text.substr(start, 1);
            return;
        }
        std::string_view hours;
        std::string_view minutes;
        if (!literalOf("+-") || !digits(2, hours)) {
            m_at = start;
            return;
        }
        // The colon belongs to the zone only if two minute digits follow. "+05:" is cut back to
        // "+05", and the colon left over makes the scan fail.
        const std::size_t afterHours = m_at;
        (void)literal(':');
        if (!digits(2, minutes)) {
            m_at = afterHours;
        }
        groups.zone = m_text.substr(start, m_at - start);
    }

    // The end, or one line break that ends the text.
    [[nodiscard]] bool atEnd() const {
        // The whole remainder is compared, so "\r\n" counts as one break while two line feeds are
        // refused. The empty entry stands for a text that ends right here.
        static constexpr std::array<std::string_view, 9> breaks = {
            "\n", "\v", "\f", "\r", "\r\n", "\u0085", "\u2028", "\u2029", ""};
        const auto rest = m_text.substr(m_at);
        for (const auto lineBreak : breaks) {
            if (rest == lineBreak) {
                return true;
            }
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The decimal value of ASCII digits; 0 for none.
int number(std::string_view digits) {
    // There is no overflow check, because callers pass at most nine digits and 999,999,999 fits in
    // an int. Absent groups give 0.
    int value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// Never returns, which is what lets callers use an optional right after testing it.
[[noreturn]] void unreadable(std::string_view text) {
    throw ToolError("\u201c" + std::string(core::text::prefix(text, maxDateLength)) +
                    "\u201d is not a date this tool reads. Use ISO 8601, for example 2026-03-08, "
                    "2026-03-08T14:30:00 or 2026-03-08T14:30:00-04:00.");
}

[[noreturn]] void outOfRange() {
    throw ToolError("That date is out of range.");
}

// The zone a date text names, or `zone` when it names none.
TimeZone zoneOf(std::string_view designator, const TimeZone &zone, std::string_view text) {
    if (designator.empty()) {
        return zone;
    }
    if (designator == "Z" || designator == "z") {
        return TimeZone::utc();
    }
    // "-04:30" gives sign -1, hours 4 and rest ":30", so the offset is -(4 * 3600 + 30 * 60) =
    // -16,200 seconds. With "+05" the rest is empty and the minutes are 0.
    const int sign = designator[0] == '-' ? -1 : 1;
    const int hours = number(designator.substr(1, 2));
    const auto rest = designator.substr(3);
    const int minutes = number(rest.empty() || rest[0] != ':' ? rest : rest.substr(1));
    // The offset is dereferenced unchecked below, so this bound matters: it holds the magnitude to
    // 14:59, or 53,940 seconds.
    if (hours > 14 || minutes >= 60) {
        unreadable(text);
    }
    return *TimeZone::fixed(sign * (hours * 3600 + minutes * 60));
}

std::string isoText(core::GregorianCalendar &calendar, Date date) {
    return calendar.format(date, isoPattern);
}

} // namespace

// "Z" and "UTC" are accepted in either case without a lookup. Other names are looked up only
// within the length limit; longer ones go straight to the error, which quotes them shortened.
TimeZone timeZone(std::string_view name) {
    const auto trimmed = core::text::trimmed(name, core::text::TrimSet::blanks);
    const auto upper = core::text::uppercased(trimmed);
    if (upper == "Z" || upper == "UTC") {
        return TimeZone::utc();
    }
    if (core::text::characterCount(trimmed) <= maxZoneLength) {
        if (auto zone = TimeZone::named(trimmed)) {
            return *zone;
        }
    }
    throw ToolError("Unknown time zone \u201c" +
                    std::string(core::text::prefix(trimmed, maxZoneLength)) +
                    "\u201d. Use an IANA identifier such as America/Toronto, Europe/Paris or UTC.");
}

// The one place that sets the week rule, so a change here affects the week numbers in describe.
core::GregorianCalendar calendar(const TimeZone &zone) {
    return core::GregorianCalendar(zone, core::WeekRule::sundayFirst());
}

Date parse(std::string_view text, const TimeZone &zone) {
    const auto trimmed = core::text::trimmed(text, core::text::TrimSet::blanks);
    if (core::text::characterCount(trimmed) > maxDateLength) {
        unreadable(trimmed);
    }
    const auto groups = DateScanner(trimmed).scan();
    if (!groups) {
        unreadable(trimmed);
    }
    // Groups that are absent become 0, so a date without a time means midnight in the chosen zone.
    core::DateFields fields{number(groups->year), number(groups->month),  number(groups->day),
                            number(groups->hour), number(groups->minute), number(groups->second)};
    // The scanner guarantees digits, not sensible values. Year 0000 and a leap second written as
    // 60 are both refused here.
    if (fields.year < 1 || fields.year > 9999 || fields.month < 1 || fields.month > 12 ||
        fields.day < 1 || fields.day > 31 || fields.hour > 23 || fields.minute > 59 ||
        fields.second > 59) {
        unreadable(trimmed);
    }
    // Fraction digits count from the left, so they are padded on the right: "5" becomes
    // "500000000", half a second, where reading it directly would give 5 nanoseconds.
    const std::string nanoseconds =
        std::string(groups->fraction) + std::string(9 - groups->fraction.size(), '0');
    fields.nanosecond = number(nanoseconds);
    // A zone written in the text takes precedence over the one passed in.
    auto inZone = calendar(zoneOf(groups->zone, zone, trimmed));
    const auto instant = inZone.date(fields);
    if (!instant) {
        unreadable(trimmed);
    }
    // Catches days that the month doesn't have, such as 30 February, which passes the range check
    // above. If the calendar rolls it over into March, the month read back is 3 instead of 2.
    // Testing at noon keeps clock changes around midnight from shifting the day.
    const auto noon = inZone.date({fields.year, fields.month, fields.day, 12, 0, 0, 0});
    const auto check = noon ? std::optional(inZone.fields(*noon)) : std::nullopt;
    if (!check || check->month != fields.month || check->day != fields.day) {
        throw ToolError(std::string(core::text::prefix(trimmed, 10)) +
                        " is not a real calendar date.");
    }
    return *instant;
}

std::string iso(Date date, const TimeZone &zone) {
    auto inZone = calendar(zone);
    return isoText(inZone, date);
}

Date add(const Offset &offset, Date to, const TimeZone &zone) {
    // Weeks and days as one count of days; a sum no 64-bit count holds is beyond any calendar.
    std::int64_t days = 0;
    // The builtins return true on overflow. Two weeks and three days become 17 days.
    if (__builtin_mul_overflow(offset.weeks, 7, &days) ||
        __builtin_add_overflow(days, offset.days, &days)) {
        outOfRange();
    }
    auto inZone = calendar(zone);
    const auto result = inZone.adding(
        {offset.years, offset.months, days, offset.hours, offset.minutes, offset.seconds}, to);
    if (!result) {
        outOfRange();
    }
    // The same year range that parse accepts, judged in the given zone, so a date produced here
    // can be written out and read again.
    const int year = inZone.fields(*result).year;
    if (year < 1 || year > 9999) {
        outOfRange();
    }
    return *result;
}

Difference difference(Date from, Date to, const TimeZone &zone) {
    auto inZone = calendar(zone);
    const auto units = inZone.difference(from, to);
    // The total in seconds comes from the elapsed time, not from the calendar units, which
    // describe the same span in years, months and so on.
    const std::int64_t micros = (to - from).count();
    std::int64_t seconds = micros / microsPerSecond;
    // Rounds halves away from zero. The remainder has the sign of the dividend, hence the absolute
    // value: 1,500,000 microseconds give 2 seconds and -1,500,000 give -2.
    if (std::llabs(micros % microsPerSecond) >= microsPerSecond / 2) {
        seconds += micros < 0 ? -1 : 1;
    }
    return {seconds,     units.years,   units.months,  units.days,
            units.hours, units.minutes, units.seconds, inZone.daysBetween(from, to)};
}

std::string weekday(Date date, const TimeZone &zone) {
    return calendar(zone).format(date, weekdayPattern);
}

std::string offsetLabel(Date date, const TimeZone &zone) {
    const int seconds = zone.secondsFromGMT(date);
    // The sign is printed separately, so the divisions work on the magnitude: -12,600 seconds
    // become "UTC-03:30". Odd seconds in an offset are dropped, and zero is shown as "UTC+00:00".
    const int magnitude = std::abs(seconds);
    const auto twoDigits = [](int value) { return (value < 10 ? "0" : "") + decimal(value); };
    return std::string("UTC") + (seconds < 0 ? "-" : "+") + twoDigits(magnitude / 3600) + ":" +
           twoDigits(magnitude % 3600 / 60);
}

// Returns one "label: value" pair per line. The "utc" and "unix" lines don't depend on the zone;
// the others follow it.
std::string describe(Date date, const TimeZone &zone) {
    auto inZone = calendar(zone);
    // Rounds down rather than towards zero, so half a second before 1970 gives -1 and not 0.
    const auto unix = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    return "iso: " + isoText(inZone, date) + "\nutc: " + core::dates::iso8601(date) +
           "\nlocal: " + inZone.format(date, localPattern) + "\ntimezone: " + zone.identifier() +
           " (" + offsetLabel(date, zone) + ", " +
           (zone.isDaylightSavingTime(date) ? "daylight saving time" : "standard time") +
           ")\nweekday: " + inZone.format(date, weekdayPattern) +
           "\nday_of_year: " + decimal(inZone.dayOfYear(date)) +
           "\nweek_of_year: " + decimal(inZone.weekOfYear(date)) + "\nunix: " + decimal(unix);
}

} // namespace zorva::agents::DateTimeEngine
