#pragma once

// Dates and numbers written for people in a locale, through ICU, for every screen.

#include "ZorvaCore/Support/Dates.hpp"

#include <QString>

#include <cstdint>
#include <string>

namespace zorva::ui {

enum class IntegerStyle {
    grouped, // "12,345"
    compact, // "12K"
};

// An integer in a locale (an ICU name; empty for the user's: the application's default locale),
// its plain decimal form when ICU cannot format it. Formatters are kept per thread and locale.
[[nodiscard]] QString formattedInteger(std::int64_t value, const std::string &locale = {},
                                       IntegerStyle style = IntegerStyle::grouped);

enum class DateForm {
    dateAndTime,            // "Jan 5, 2026, 3:04 PM": the medium date and short time
    dateAndTimeWithSeconds, // "Jan 5, 2026, 3:04:05 PM": the medium date and medium time
    date,                   // "Jan 5, 2026": the medium date
    time,                   // "3:04 PM": the short time
    timeWithSeconds,        // "3:04:05 PM": the medium time
};

// A date in a form of a locale (an ICU name; empty for the user's) in a time zone (an ICU
// identifier; empty for the user's).
[[nodiscard]] std::string formatDate(core::Date date, const std::string &locale,
                                     const std::string &timeZone = {},
                                     DateForm form = DateForm::dateAndTime);

} // namespace zorva::ui
