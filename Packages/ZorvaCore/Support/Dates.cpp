/*
 * Converts microsecond time points to and from numbers and ISO 8601 text. Conversions from
 * floating point, and adding, go through fromMicroseconds, which rounds and bounds the value
 * before it becomes an integer. Parsing reads fixed positions first, then the optional fraction
 * and the required zone, and accepts the text only if nothing is left over.
 */
#include "ZorvaCore/Support/Dates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::core {
namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceDateOffset = 978307200.0;

// Rounding absorbs small floating-point errors from the callers' scaling. NaN and infinities
// become the 1970 epoch.
Date fromMicroseconds(double micros) {
    if (!std::isfinite(micros)) {
        return Date{};
    }
    // Just below the largest 64-bit integer, about 9.22e18, so the cast stays in range.
    constexpr double limit = 9.0e18;
    micros = std::clamp(std::round(micros), -limit, limit);
    return Date{std::chrono::microseconds(static_cast<std::int64_t>(micros))};
}

// Reads exactly `count` decimal digits, or gives -1 when one is missing or the text is too short,
// so callers may ask for positions past the end.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

Date now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

namespace dates {

double secondsSinceReferenceDate(Date date) {
    return static_cast<double>(date.time_since_epoch().count()) / 1e6 - referenceDateOffset;
}

Date fromSecondsSinceReferenceDate(double seconds) {
    return fromMicroseconds((seconds + referenceDateOffset) * 1e6);
}

double millisecondsSince1970(Date date) {
    return static_cast<double>(date.time_since_epoch().count()) / 1e3;
}

Date fromMillisecondsSince1970(double milliseconds) {
    return fromMicroseconds(milliseconds * 1e3);
}

std::string iso8601(Date date) {
    // floor, not truncation, keeps times before 1970 right: half a second before the epoch prints
    // as 1969-12-31T23:59:59Z.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss time{seconds - days};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<Date> parseISO8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss[.fff][Z|±HH:mm]
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // The order matters: a non-negative `second` proves that the text has at least 19 characters,
    // so the separator positions tested after it are in range. Second 60 is let through and rolls
    // over into the next minute.
    if (year < 0 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0 ||
        text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':' || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(year),
                                          std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the month does not have, such as 2023-02-30.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The first digit is worth 100000 microseconds, so ".25" gives 200000 + 50000. After six
        // digits the scale is 0 and further digits add nothing.
        std::int64_t scale = 100000;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            micros += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
    }
    int offsetMinutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        const int offsetHours = digits(text, at + 1, 2);
        int offsetMins = 0;
        // Minutes may follow as "+05:30" or "+0530", or be left out as in "+05".
        std::size_t next = at + 3;
        if (next < text.size() && text[next] == ':') {
            offsetMins = digits(text, next + 1, 2);
            next += 3;
        } else if (next + 2 <= text.size()) {
            offsetMins = digits(text, next, 2);
            next += 2;
        }
        if (offsetHours < 0 || offsetMins < 0) {
            return std::nullopt;
        }
        offsetMinutes = sign * (offsetHours * 60 + offsetMins);
        at = next;
    } else {
        // A text without a zone is refused rather than taken as UTC or local time.
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z.
    const auto days = std::chrono::sys_days(ymd);
    const auto value = days + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second) - std::chrono::minutes(offsetMinutes);
    return Date{std::chrono::duration_cast<std::chrono::microseconds>(value.time_since_epoch()) +
                std::chrono::microseconds(micros)};
}

double secondsBetween(Date from, Date to) {
    return static_cast<double>((to - from).count()) / 1e6;
}

Date adding(Date date, double seconds) {
    // The sum is formed in floating point, so an overlarge result is clamped instead of
    // overflowing.
    return fromMicroseconds(static_cast<double>(date.time_since_epoch().count()) + seconds * 1e6);
}

} // namespace dates
} // namespace zorva::core
