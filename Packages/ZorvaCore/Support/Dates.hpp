#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// A point in time, to the microsecond: every stored encoding reads back to the same value.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

[[nodiscard]] Date now();

// The encodings that the stored and exported forms use.
enum class DateEncoding {
    secondsSinceReferenceDate, // seconds since 2001-01-01 00:00:00 UTC, a number
    millisecondsSince1970,     // milliseconds since 1970-01-01 00:00:00 UTC, a number
    iso8601,                   // text such as 2024-05-01T12:30:00Z, whole seconds
};

namespace dates {

[[nodiscard]] double secondsSinceReferenceDate(Date date);
[[nodiscard]] Date fromSecondsSinceReferenceDate(double seconds);
[[nodiscard]] double millisecondsSince1970(Date date);
[[nodiscard]] Date fromMillisecondsSince1970(double milliseconds);

// Internet date-time in UTC with a "Z", without fractional seconds.
[[nodiscard]] std::string iso8601(Date date);
// Accepts a "Z" or a numeric offset, with or without fractional seconds.
[[nodiscard]] std::optional<Date> parseISO8601(std::string_view text);

// Seconds between two dates.
[[nodiscard]] double secondsBetween(Date from, Date to);
[[nodiscard]] Date adding(Date date, double seconds);

} // namespace dates
} // namespace zorva::core
