#pragma once

// The further forms of the dates that Formatting.hpp writes for people.

#include "ZorvaCore/Support/Dates.hpp"

#include <string>

namespace zorva::ui {

enum class DateForm {
    dateAndTime,     // "Jan 5, 2026, 3:04 PM": the medium date and short time
    time,            // "3:04 PM": the short time
    timeWithSeconds, // "3:04:05 PM": the medium time
};

// A date in one form of a locale (ICU name) in a time zone (an ICU identifier; empty for the
// user's).
[[nodiscard]] std::string formatDate(core::Date date, const std::string &locale,
                                     const std::string &timeZone, DateForm form);

} // namespace zorva::ui
