#pragma once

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

    [[nodiscard]] const std::string &identifier() const noexcept { return m_identifier; }

    friend bool operator==(const TimeZone &, const TimeZone &) = default;

private:
    explicit TimeZone(std::string identifier)
        : m_identifier(std::move(identifier)) {}

    std::string m_identifier;
};

} // namespace zorva::core
