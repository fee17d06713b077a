/*
 * Builds TimeZone values from the host, an identifier or a fixed offset, and answers offset and
 * transition questions through ICU. A TimeZone holds just its identifier, so the queries obtain an
 * ICU zone from icudates::zone whenever they run. ICU reports a zone it cannot resolve as the
 * special unknown zone rather than as an error, and the factories turn that into UTC or an absent
 * result.
 */
#include "ZorvaCore/Support/TimeZone.hpp"

#include "ZorvaCore/Support/ICUDates.hpp"

#include <fmt/format.h>
#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zorva::core {
namespace {

std::string identifierOf(const icu::TimeZone &zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

bool isUnknown(const icu::TimeZone &zone) {
    return identifierOf(zone) == UCAL_UNKNOWN_ZONE_ID;
}

// Raw and daylight-saving offsets in milliseconds at the instant.
std::pair<int32_t, int32_t> offsets(const TimeZone &zone, Date date) {
    const auto icuZone = icudates::zone(zone);
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    icuZone->getOffset(icudates::split(date).milliseconds, false, raw, dst, status);
    if (U_FAILURE(status)) {
        throw std::range_error("The time zone cannot place this date.");
    }
    return {raw, dst};
}

} // namespace

TimeZone TimeZone::utc() {
    return TimeZone("UTC");
}

TimeZone TimeZone::current() {
    // ICU hands over ownership of the zone, hence the unique_ptr.
    const std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host || isUnknown(*host)) {
        return utc();
    }
    return TimeZone(identifierOf(*host));
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    if (identifier.empty() || identifier == UCAL_UNKNOWN_ZONE_ID) {
        return std::nullopt;
    }
    const std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
    if (!zone || isUnknown(*zone)) {
        return std::nullopt;
    }
    // The caller's spelling is kept, not the one ICU reports. Since equality compares identifiers,
    // two names for the same zone are unequal.
    return TimeZone(std::string(identifier));
}

std::optional<TimeZone> TimeZone::fixed(int secondsEast) {
    constexpr int day = 86'400;
    // Checking the range first also keeps std::abs away from the smallest int, whose magnitude
    // does not fit.
    if (secondsEast <= -day || secondsEast >= day) {
        return std::nullopt;
    }
    const int magnitude = std::abs(secondsEast);
    // The sign comes from secondsEast, because for -1800 the hour part is 0 and would lose it: the
    // result is "GMT-00:30". 19800 gives "GMT+05:30".
    std::string id = fmt::format("GMT{}{:02d}:{:02d}", secondsEast < 0 ? '-' : '+',
                                 magnitude / 3600, magnitude / 60 % 60);
    // Seconds appear just when needed: 3661 becomes "GMT+01:01:01".
    if (magnitude % 60 != 0) {
        id += fmt::format(":{:02d}", magnitude % 60);
    }
    return TimeZone(std::move(id));
}

int TimeZone::secondsFromGMT(Date date) const {
    const auto [raw, dst] = offsets(*this, date);
    // ICU counts in milliseconds: a raw offset of 3,600,000 with 3,600,000 of daylight saving
    // gives 7200.
    return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
    return offsets(*this, date).second != 0;
}

std::optional<Date> TimeZone::nextTransition(Date date) const {
    const auto icuZone = icudates::zone(*this);
    // getNextTransition belongs to BasicTimeZone, so a zone of another kind yields no transition.
    const auto *rules = dynamic_cast<const icu::BasicTimeZone *>(icuZone.get());
    icu::TimeZoneTransition transition;
    if (!rules ||
        !rules->getNextTransition(icudates::split(date).milliseconds, false, transition)) {
        return std::nullopt;
    }
    return icudates::join(transition.getTime());
}

} // namespace zorva::core
