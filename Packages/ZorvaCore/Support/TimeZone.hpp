#pragma once

#include "ZorvaCore/Support/Dates.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// A time zone of the ICU time-zone database, named by its identifier ("Europe/Berlin", "UTC",
// or a fixed offset such as "GMT+01:00"). Calendar arithmetic in it is GregorianCalendar's.
class TimeZone {
public:
    [[nodiscard]] static TimeZone utc();
    // The zone this computer is set to (TZ, then /etc/localtime); UTC when it cannot be told.
    [[nodiscard]] static TimeZone current();
    // Absent for an identifier the database does not know.
    [[nodiscard]] static std::optional<TimeZone> named(std::string_view identifier);
    // A zone always that many seconds east of UTC ("GMT+05:30"); absent from a day on.
    [[nodiscard]] static std::optional<TimeZone> fixed(int secondsEast);

    [[nodiscard]] const std::string &identifier() const noexcept { return m_identifier; }

    // Seconds east of UTC at the instant, daylight-saving time included.
    [[nodiscard]] int secondsFromGMT(Date date) const;
    [[nodiscard]] bool isDaylightSavingTime(Date date) const;
    // The first instant after `date` at which the zone's offset or daylight-saving state
    // changes; absent when the rules hold no further change.
    [[nodiscard]] std::optional<Date> nextTransition(Date date) const;

    friend bool operator==(const TimeZone &, const TimeZone &) = default;

private:
    explicit TimeZone(std::string identifier)
        : m_identifier(std::move(identifier)) {}

    std::string m_identifier;
};

} // namespace zorva::core
