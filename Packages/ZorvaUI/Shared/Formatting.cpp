/*
 * Turns integers, token counts and dates into text through ICU, and byte counts through the core
 * library. A call first resolves the locale with localeName(), then fetches a formatter from a
 * cache keyed by the resolved name, so a change of the application's default locale leads to
 * another entry and not to a stale one. The caches are thread_local: they need no lock, each
 * thread makes its own formatters, and entries stay until the thread ends. A number or date
 * formatter that could not be made is kept as null, which the callers check for.
 */
#include "ZorvaUI/Shared/Formatting.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace zorva::ui {
namespace {

// The ICU name of a locale asked for: the empty name is the user's, the application's default
// locale (which tests set), whatever ICU's own default; the C locale reads as ICU's POSIX English.
std::string localeName(const std::string &locale) {
    if (!locale.empty()) {
        return locale;
    }
    // Asked afresh on each call, so a changed default locale takes effect at once.
    const QString name = QLocale().name();
    return name == QLatin1String("C") ? std::string("en_US_POSIX") : name.toStdString();
}

QString fromICU(const icu::UnicodeString &value) {
    std::string out;
    value.toUTF8String(out);
    return QString::fromStdString(out);
}

// Making a formatter costs far more than formatting: kept per thread and locale.
const icu::NumberFormat *groupedFormat(const std::string &locale) {
    thread_local std::map<std::string, std::unique_ptr<icu::NumberFormat>> made;
    auto found = made.find(locale);
    if (found == made.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(
            icu::NumberFormat::createInstance(icu::Locale(locale.c_str()), status));
        // A failure is stored too, as null, so that a locale ICU cannot serve is not tried again
        // on every call.
        found = made.emplace(locale, U_SUCCESS(status) ? std::move(format) : nullptr).first;
    }
    // The map keeps ownership. Its nodes do not move when others are added, so the pointer holds
    // for the life of the thread, and only on that thread.
    return found->second.get();
}

// Building this formatter reports no error, so there is no null to check for; a failure shows in
// the status of the formatting call instead.
const icu::number::LocalizedNumberFormatter &compactFormat(const std::string &locale) {
    thread_local std::map<std::string, icu::number::LocalizedNumberFormatter> made;
    auto found = made.find(locale);
    if (found == made.end()) {
        found = made.emplace(locale,
                             icu::number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                                 .notation(icu::number::Notation::compactShort()))
                    .first;
    }
    return found->second;
}

// The caller owns the result; dateFormat() takes it into a unique_ptr at once and allows for null.
icu::DateFormat *makeDateFormat(const std::string &locale, DateForm form) {
    const icu::Locale where(locale.c_str());
    switch (form) {
    case DateForm::time:
        return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where);
    case DateForm::timeWithSeconds:
        return icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, where);
    case DateForm::date:
        return icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where);
    case DateForm::dateAndTimeWithSeconds:
        return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                       icu::DateFormat::kMedium, where);
    // Leaves the switch for the return below it, which also serves as the function's final return.
    // There is no default label, so a compiler can warn of a DateForm without a case.
    case DateForm::dateAndTime:
        break;
    }
    return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                   icu::DateFormat::kShort, where);
}

// Kept per thread, locale, time zone and form (a list of 5,000 dates made a formatter for
// each).
const icu::DateFormat *dateFormat(const std::string &locale, const std::string &timeZone,
                                  DateForm form) {
    using Key = std::tuple<std::string, std::string, DateForm>;
    thread_local std::map<Key, std::unique_ptr<icu::DateFormat>> made;
    auto found = made.find(Key{locale, timeZone, form});
    if (found == made.end()) {
        std::unique_ptr<icu::DateFormat> format(makeDateFormat(locale, form));
        // adoptTimeZone() takes ownership of the zone made here. An identifier ICU does not know
        // gives a zone that behaves as GMT, not a null. With an empty name the formatter keeps the
        // default zone ICU gave it.
        if (format && !timeZone.empty()) {
            format->adoptTimeZone(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
        }
        found = made.emplace(Key{locale, timeZone, form}, std::move(format)).first;
    }
    return found->second.get();
}

} // namespace

std::string userLocale() {
    return localeName({});
}

QString formattedInteger(std::int64_t value, const std::string &asked, IntegerStyle style) {
    const std::string locale = localeName(asked);
    if (style == IntegerStyle::compact) {
        UErrorCode status = U_ZERO_ERROR;
        // One status serves both calls: ICU functions do nothing once it holds a failure, so the
        // single check below covers formatting and conversion. It must start as U_ZERO_ERROR for
        // the same reason.
        const icu::UnicodeString formatted =
            compactFormat(locale).formatInt(value, status).toString(status);
        return U_FAILURE(status) ? QString::number(value) : fromICU(formatted);
    }
    const icu::NumberFormat *format = groupedFormat(locale);
    if (format == nullptr) {
        // Digits without grouping: 12345 reads "12345".
        return QString::number(value);
    }
    icu::UnicodeString out;
    format->format(static_cast<int64_t>(value), out);
    return fromICU(out);
}

QString formattedByteCount(std::int64_t bytes) {
    return QString::fromStdString(core::numbers::byteCount(bytes));
}

QString formattedTokens(std::int64_t count, const std::string &locale) {
    // Only exactly 1 is singular, so 0 reads "0 tokens". The word stays English in every locale;
    // only the number follows it.
    return formattedInteger(count, locale) +
           (count == 1 ? QStringLiteral(" token") : QStringLiteral(" tokens"));
}

std::string formatDate(core::Date date, const std::string &locale, const std::string &timeZone,
                       DateForm form) {
    // The time zone is passed on unresolved, so an empty one is a cache key of its own.
    const icu::DateFormat *format = dateFormat(localeName(locale), timeZone, form);
    if (format == nullptr) {
        return {};
    }
    // UDate is a count of milliseconds since 1970 in UTC. The cast drops any finer part towards
    // zero, so 1.9996 s becomes 1999 ms.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace zorva::ui
