#include "ZorvaCore/Support/GregorianCalendar.hpp"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <new>
#include <stdexcept>

namespace zorva::core {

struct GregorianCalendar::Impl {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::GregorianCalendar> calendar;
};

GregorianCalendar::GregorianCalendar(const TimeZone &zone)
    : m_impl(std::make_unique<Impl>()) {
    const std::string &id = zone.identifier();
    m_impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
    if (!m_impl->zone) {
        throw std::bad_alloc();
    }
    UErrorCode status = U_ZERO_ERROR;
    m_impl->calendar = std::make_unique<icu::GregorianCalendar>(*m_impl->zone, status);
    if (U_FAILURE(status)) {
        throw std::bad_alloc();
    }
}

GregorianCalendar::~GregorianCalendar() = default;
GregorianCalendar::GregorianCalendar(GregorianCalendar &&) noexcept = default;
GregorianCalendar &GregorianCalendar::operator=(GregorianCalendar &&) noexcept = default;

CalendarDay GregorianCalendar::day(Date date) {
    icu::GregorianCalendar &calendar = *m_impl->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(dates::millisecondsSince1970(date), status);
    CalendarDay out;
    out.year = calendar.get(UCAL_YEAR, status);
    out.month = calendar.get(UCAL_MONTH, status) + 1;
    out.day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) {
        throw std::range_error("The calendar cannot place this date.");
    }
    return out;
}

} // namespace zorva::core
