/*
 * Converts between the core's microsecond dates and ICU's millisecond doubles, and makes ICU zones
 * from identifiers. join undoes split for dates within join's limit.
 */
#include "ZorvaCore/Support/ICUDates.hpp"

#include <unicode/unistr.h>

#include <cmath>
#include <new>

namespace zorva::core::icudates {

std::unique_ptr<icu::TimeZone> zone(const TimeZone &zone) {
    const std::string &id = zone.identifier();
    std::unique_ptr<icu::TimeZone> out(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
    if (!out) {
        throw std::bad_alloc();
    }
    return out;
}

Split split(Date date) {
    const std::int64_t micros = date.time_since_epoch().count();
    std::int64_t millis = micros / 1000;
    std::int64_t rest = micros % 1000;
    // Integer division truncates toward zero, so -1 µs first gives 0 and -1; this step turns that
    // into -1 and 999, keeping the remainder in 0 to 999.
    if (rest < 0) {
        millis -= 1;
        rest += 1000;
    }
    return {static_cast<UDate>(millis), rest};
}

std::optional<Date> join(UDate milliseconds, std::int64_t microseconds) {
    // Whole milliseconds below 2^53 are exact doubles; a Date holds about ±9.2e15 of them.
    constexpr double limit = 9.0e15;
    // Tested before the cast and the multiplication below: 9.0e15 times 1000 still fits in 64
    // bits.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > limit) {
        return std::nullopt;
    }
    const auto millis = static_cast<std::int64_t>(std::floor(milliseconds));
    return Date{std::chrono::microseconds(millis * 1000 + microseconds)};
}

} // namespace zorva::core::icudates
