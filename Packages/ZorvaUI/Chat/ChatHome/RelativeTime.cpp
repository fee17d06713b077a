/*
 * Turns the signed distance between two dates into a phrase through ICU's relative date formatter.
 * forLocale hands out one instance per locale name from a table shared by the process; phrase
 * picks a unit, then looks in that instance's own phrase cache before asking ICU. A mutex guards
 * the table but not the phrase cache, so instances may be made on several threads while phrase
 * keeps to one.
 */
#include "ZorvaUI/Chat/ChatHome/RelativeTime.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace zorva::ui {

namespace {

struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
};

// Largest first; months and years as their average length.
constexpr std::array units{
    Unit{31'556'952, UDAT_REL_UNIT_YEAR}, Unit{2'629'746, UDAT_REL_UNIT_MONTH},
    Unit{604'800, UDAT_REL_UNIT_WEEK},    Unit{86'400, UDAT_REL_UNIT_DAY},
    Unit{3'600, UDAT_REL_UNIT_HOUR},      Unit{60, UDAT_REL_UNIT_MINUTE},
};

// The locale whose words and plural rules the phrases follow. ICU has no plural rules for the
// C and POSIX locales of a bare environment ("1 minutes ago"): they read as the POSIX variant
// of English, whose rules it has.
icu::Locale phraseLocale(const std::string &name) {
    icu::Locale locale = icu::Locale::createCanonical(name.c_str());
    const std::string_view language = locale.getLanguage();
    if (language.empty() || language == "c" || language == "posix") {
        return icu::Locale("en_US_POSIX");
    }
    return locale;
}

} // namespace

RelativeTime::RelativeTime(const std::string &locale) {
    UErrorCode status = U_ZERO_ERROR;
    m_formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
        phraseLocale(locale), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failed status, so it is reset before the root
        // locale is tried.
        status = U_ZERO_ERROR;
        m_formatter =
            std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getRoot(), status);
    }
}

RelativeTime::~RelativeTime() = default;

const RelativeTime &RelativeTime::forLocale(const std::string &locale) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<RelativeTime>, std::less<>> made;
    const std::lock_guard lock(guard);
    auto found = made.find(locale);
    if (found == made.end()) {
        // The constructor is private, which std::make_unique cannot reach. Entries are never
        // erased and map nodes do not move, so the returned reference stays valid.
        found = made.emplace(locale, std::unique_ptr<RelativeTime>(new RelativeTime(locale))).first;
    }
    return *found->second;
}

std::string RelativeTime::phrase(core::Date date, core::Date now) const {
    const double offset = std::chrono::duration<double>(date - now).count();
    // Under a minute no unit below matches and whole seconds remain: -42.7 becomes -42, and less
    // than a second becomes 0.
    double value = std::trunc(offset);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Unit &candidate : units) {
        // The size picks the unit while the sign stays in the value, negative for the past. With
        // -10,000 seconds the day is too large and the hour fits: -2.78 is cut to -2 hours.
        if (std::fabs(offset) >= candidate.seconds) {
            value = std::trunc(offset / candidate.seconds);
            unit = candidate.unit;
            break;
        }
    }
    const auto known = m_phrases.find({value, static_cast<int>(unit)});
    if (known != m_phrases.end()) {
        return known->second;
    }
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    m_formatter->format(value, unit, text, status);
    std::string out;
    // A failed format returns an empty string and is not cached, so the next call asks ICU again.
    if (U_SUCCESS(status)) {
        text.toUTF8String(out);
        m_phrases.emplace(std::pair(value, static_cast<int>(unit)), out);
    }
    return out;
}

} // namespace zorva::ui
