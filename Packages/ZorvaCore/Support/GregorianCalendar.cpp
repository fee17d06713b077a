/*
 * Converts between instants and wall-clock fields, does calendar arithmetic, and formats and
 * parses dates, all through one ICU calendar and one ICU formatter held in Impl. ICU counts in
 * milliseconds, so instants are split on the way in, and fields(), date() and adding() carry the
 * microseconds beside the calendar and put them back at the end. Each question that uses the
 * shared calendar first sets or clears it, so nothing depends on where the previous one left it,
 * even after a failure.
 */
#include "ZorvaCore/Support/GregorianCalendar.hpp"

#include "ZorvaCore/Support/ICUDates.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace zorva::core {
namespace {

const icu::Locale &posixLocale() {
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// ICU replaces ill-formed UTF-8 with U+FFFD here instead of reporting an error.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// ICU takes field values and amounts as int32_t; a plain cast would turn an oversized amount into
// a different one, so callers get nothing instead.
std::optional<int32_t> narrowed(std::int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Days from 1970-01-01 to the proleptic Gregorian day (years astronomical).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Counts years from March, so that a leap day is the last day of its year. 1970-01-01 becomes
    // year 1969, era 4, year 369 of the era, day 306: 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too, since plain division rounds toward zero: year -1 gives
    // era -1 and year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Days before the month, counted from March as 0: April gives (153 + 2) / 5 = 31.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

} // namespace

struct GregorianCalendar::Impl {
    TimeZone zone;
    std::unique_ptr<icu::GregorianCalendar> calendar;
    // Writes and reads every pattern: switching patterns costs far less than making another.
    std::unique_ptr<icu::SimpleDateFormat> formatter;
    // The pattern the formatter now holds; it means something only while `formatter` is set.
    std::string pattern;

    // The calendar set to the instant; the microseconds below its milliseconds.
    std::int64_t set(Date date) {
        const auto parts = icudates::split(date);
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(parts.milliseconds, status);
        if (U_FAILURE(status)) {
            throw std::range_error("The calendar cannot place this date.");
        }
        return parts.microseconds;
    }

    int32_t get(UCalendarDateFields field) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t value = calendar->get(field, status);
        if (U_FAILURE(status)) {
            throw std::range_error("The calendar cannot place this date.");
        }
        return value;
    }

    int32_t at(Date date, UCalendarDateFields field) {
        set(date);
        return get(field);
    }

    icu::SimpleDateFormat &formatterFor(std::string_view wanted) {
        UErrorCode status = U_ZERO_ERROR;
        if (!formatter) {
            formatter =
                std::make_unique<icu::SimpleDateFormat>(unicode(wanted), posixLocale(), status);
            if (U_SUCCESS(status)) {
                // ICU clones the calendar, so the formatter gets its zone and rules but neither
                // moves the other. The strictness set next therefore stays with parsing, while
                // date() keeps a lenient calendar that carries 30 February over.
                formatter->setCalendar(*calendar);
                formatter->setLenient(false);
            }
        } else if (pattern != wanted) {
            formatter->applyPattern(unicode(wanted));
        }
        if (U_FAILURE(status)) {
            // Without a formatter the next call builds a new one, whatever `pattern` still says.
            formatter.reset();
            throw std::invalid_argument("Not a date pattern: " + std::string(wanted));
        }
        pattern = wanted;
        return *formatter;
    }
};

GregorianCalendar::GregorianCalendar(const TimeZone &zone, WeekRule weeks)
    : m_impl(std::make_unique<Impl>(Impl{zone, nullptr, nullptr, {}})) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's constructor adopts the zone pointer, hence release().
    m_impl->calendar = std::make_unique<icu::GregorianCalendar>(icudates::zone(zone).release(),
                                                                posixLocale(), status);
    if (U_FAILURE(status)) {
        throw std::bad_alloc();
    }
    icu::GregorianCalendar &calendar = *m_impl->calendar;
    // Gregorian rules for every year, as ISO 8601 counts them, with no switch from the Julian.
    calendar.setGregorianChange(-std::numeric_limits<double>::max(), status);
    calendar.setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(weeks.firstWeekday));
    calendar.setMinimalDaysInFirstWeek(static_cast<uint8_t>(weeks.minimalDaysInFirstWeek));
    // ICU would otherwise pick the last occurrence of a repeated time. With a one-hour change, a
    // repeated 01:30 is the earlier one and a skipped 02:30 becomes 03:30.
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    if (U_FAILURE(status)) {
        throw std::bad_alloc();
    }
}

// Defaulted here, not in the header, because destroying the unique_ptr needs the complete Impl.
GregorianCalendar::~GregorianCalendar() = default;
// A moved-from calendar holds no Impl, so it may only be destroyed or assigned to; the other
// methods dereference it.
GregorianCalendar::GregorianCalendar(GregorianCalendar &&) noexcept = default;
GregorianCalendar &GregorianCalendar::operator=(GregorianCalendar &&) noexcept = default;

// The reference points into Impl, so it survives a move of the calendar but not its destruction.
const TimeZone &GregorianCalendar::timeZone() const noexcept {
    return m_impl->zone;
}

CalendarDay GregorianCalendar::day(Date date) {
    m_impl->set(date);
    // UCAL_YEAR counts within the era, so 1 BC gives 1 here and 0 in fields(). ICU months start at
    // 0.
    return {m_impl->get(UCAL_YEAR), m_impl->get(UCAL_MONTH) + 1, m_impl->get(UCAL_DATE)};
}

DateFields GregorianCalendar::fields(Date date) {
    const std::int64_t micros = m_impl->set(date);
    return {m_impl->get(UCAL_EXTENDED_YEAR),
            m_impl->get(UCAL_MONTH) + 1,
            m_impl->get(UCAL_DATE),
            m_impl->get(UCAL_HOUR_OF_DAY),
            m_impl->get(UCAL_MINUTE),
            m_impl->get(UCAL_SECOND),
            (m_impl->get(UCAL_MILLISECOND) * std::int64_t{1000} + micros) * 1000};
}

std::optional<Date> GregorianCalendar::date(const DateFields &fields) {
    constexpr std::int64_t perMillisecond = 1'000'000;
    std::int64_t millis = fields.nanosecond / perMillisecond;
    std::int64_t rest = fields.nanosecond % perMillisecond;
    // Division rounds toward zero, so a negative remainder borrows a millisecond: -1 ns becomes -1
    // ms and 999,999 ns.
    if (rest < 0) {
        millis -= 1;
        rest += perMillisecond;
    }
    const auto milliseconds = narrowed(millis);
    if (!milliseconds) {
        return std::nullopt;
    }
    icu::GregorianCalendar &calendar = *m_impl->calendar;
    // Drops the fields computed for the previous question, which could otherwise influence the new
    // instant.
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, fields.year);
    calendar.set(UCAL_MONTH, fields.month - 1);
    calendar.set(UCAL_DATE, fields.day);
    calendar.set(UCAL_HOUR_OF_DAY, fields.hour);
    calendar.set(UCAL_MINUTE, fields.minute);
    calendar.set(UCAL_SECOND, fields.second);
    calendar.set(UCAL_MILLISECOND, *milliseconds);
    UErrorCode status = U_ZERO_ERROR;
    const UDate time = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return icudates::join(time, rest / 1000);
}

std::optional<Date> GregorianCalendar::adding(const CalendarComponents &amounts, Date date) {
    const std::int64_t micros = m_impl->set(date);
    icu::GregorianCalendar &calendar = *m_impl->calendar;
    const std::pair<UCalendarDateFields, std::int64_t> steps[] = {
        {UCAL_YEAR, amounts.years}, {UCAL_MONTH, amounts.months}, {UCAL_DATE, amounts.days}};
    // The order matters because each step pins the day to the month it lands in. 29 February 2024
    // plus a year and a month goes through 28 February 2025 to 28 March 2025; months first would
    // give 29 March.
    for (const auto &[field, amount] : steps) {
        if (amount == 0) {
            continue;
        }
        const auto step = narrowed(amount);
        if (!step) {
            return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        calendar.add(field, *step, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto onCalendar = icudates::join(calendar.getTime(status), micros);
    if (U_FAILURE(status) || !onCalendar) {
        return std::nullopt;
    }
    // Widened before multiplying, since hours * 3600 * 1,000,000 can exceed 64 bits.
    const __int128 elapsed = (static_cast<__int128>(amounts.hours) * 3600 +
                              static_cast<__int128>(amounts.minutes) * 60 + amounts.seconds) *
                             1'000'000;
    const __int128 total = onCalendar->time_since_epoch().count() + elapsed;
    // As far as the split into ICU milliseconds stays exact.
    constexpr __int128 limit = 9'000'000'000'000'000'000;
    // The limit lies below the int64_t maximum of about 9.22e18, so the cast after this check
    // keeps the value.
    if (total > limit || total < -limit) {
        return std::nullopt;
    }
    return Date{std::chrono::microseconds(static_cast<std::int64_t>(total))};
}

CalendarComponents GregorianCalendar::difference(Date from, Date to) {
    m_impl->set(from);
    icu::GregorianCalendar &calendar = *m_impl->calendar;
    const auto target = static_cast<UDate>(to.time_since_epoch().count()) / 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    // fieldDifference() also moves the calendar forward by the units it counted, so each call
    // measures what the larger units left over and the calls must run from years to seconds. From
    // 31 January to 1 March 2023 it counts one month, reaching 28 February, then one day. After a
    // failure ICU does nothing more with the same status, so one check at the end covers all the
    // calls.
    const auto step = [&](UCalendarDateFields field) -> std::int64_t {
        return calendar.fieldDifference(target, field, status);
    };
    CalendarComponents out;
    out.years = step(UCAL_YEAR);
    out.months = step(UCAL_MONTH);
    out.days = step(UCAL_DATE);
    out.hours = step(UCAL_HOUR_OF_DAY);
    out.minutes = step(UCAL_MINUTE);
    out.seconds = step(UCAL_SECOND);
    if (U_FAILURE(status)) {
        throw std::range_error("The calendar cannot measure between these dates.");
    }
    return out;
}

std::int64_t GregorianCalendar::daysBetween(Date from, Date to) {
    const DateFields a = fields(from);
    const DateFields b = fields(to);
    // Compares dates, not elapsed time: 23:59 to 00:01 the next day is 1.
    return daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
}

int GregorianCalendar::weekday(Date date) {
    return m_impl->at(date, UCAL_DAY_OF_WEEK);
}

int GregorianCalendar::dayOfYear(Date date) {
    return m_impl->at(date, UCAL_DAY_OF_YEAR);
}

int GregorianCalendar::weekOfYear(Date date) {
    return m_impl->at(date, UCAL_WEEK_OF_YEAR);
}

// Pairs with weekOfYear(), not with the calendar year: under iso8601(), 1 January 2021 is in week
// 53 of 2020.
int GregorianCalendar::yearForWeekOfYear(Date date) {
    return m_impl->at(date, UCAL_YEAR_WOY);
}

std::string GregorianCalendar::format(Date date, std::string_view pattern) {
    icu::UnicodeString text;
    // Only whole milliseconds reach the formatter, so finer digits are never written.
    m_impl->formatterFor(pattern).format(icudates::split(date).milliseconds, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> GregorianCalendar::parse(std::string_view text, std::string_view pattern) {
    const icu::UnicodeString input = unicode(text);
    icu::ParsePosition position(0);
    const UDate time = m_impl->formatterFor(pattern).parse(input, position);
    // Requires the whole input to be used: "2024-01-05x" with "yyyy-MM-dd" stops at 10 of 11 and
    // is absent. Both counts are in UTF-16 units. A date such as 30 February sets the error index,
    // as the formatter is strict.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    return icudates::join(time);
}

} // namespace zorva::core
