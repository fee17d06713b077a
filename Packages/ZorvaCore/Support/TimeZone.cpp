#include "ZorvaCore/Support/TimeZone.hpp"

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <memory>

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

} // namespace

TimeZone TimeZone::utc() {
    return TimeZone("UTC");
}

TimeZone TimeZone::current() {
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
    return TimeZone(std::string(identifier));
}

} // namespace zorva::core
