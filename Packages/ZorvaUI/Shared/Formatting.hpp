#pragma once

// Dates and numbers written for people in a locale, through ICU, for every screen.

#include "ZorvaCore/Support/Dates.hpp"

#include <QString>

#include <cstdint>
#include <string>

namespace zorva::ui {

// The ICU name of the user's locale, which every figure on every page is written in: the
// application's default locale, the C locale read as ICU's POSIX English.
[[nodiscard]] std::string userLocale();

enum class IntegerStyle {
    grouped, // "12,345"
    compact, // "12K"
};

// An integer in a locale (an ICU name; empty for the user's: the application's default locale),
// its plain decimal form when ICU cannot format it. Formatters are kept per thread and locale.
[[nodiscard]] QString formattedInteger(std::int64_t value, const std::string &locale = {},
                                       IntegerStyle style = IntegerStyle::grouped);

// A byte count as every screen shows it, file sizes and memory alike (core::numbers::byteCount:
// "665 MB", "4.2 GB").
[[nodiscard]] QString formattedByteCount(std::int64_t bytes);

// A count of tokens, a context length among them, as every screen shows it: the integer grouped
// in a locale (an ICU name; empty for the user's) and " tokens" ("32,768 tokens", "1 token").
[[nodiscard]] QString formattedTokens(std::int64_t count, const std::string &locale = {});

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
