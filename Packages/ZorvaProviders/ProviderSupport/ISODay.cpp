/*
 * Formats an instant as its calendar day.
 */
#include "ZorvaProviders/ProviderSupport/ISODay.hpp"

#include <fmt/format.h>

namespace zorva::providers {

std::string isoDay(core::Date date) {
    // Flooring keeps instants before 1970 on their day: one second before it gives 1969-12-31.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(date)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

} // namespace zorva::providers
