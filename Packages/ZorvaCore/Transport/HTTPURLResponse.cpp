/*
 * Works out from the response head how long to wait before a retry. retryAfter tries the standard
 * field as a number, then through parseHTTPDate as a date, and turns to the millisecond field only
 * when neither can be read; whatever it finds passes through saneDelay, which leaves the limits to
 * RetryDelay.
 */
#include "ZorvaCore/Transport/HTTPURLResponse.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Transport/RetryDelay.hpp"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace zorva::core {

std::optional<double> HTTPURLResponse::saneDelay(double seconds) noexcept {
    return RetryDelay::sane(seconds);
}

std::optional<double> HTTPURLResponse::retryAfter(Date now) const {
    if (const auto value = header("retry-after")) {
        // A number too large for a double is infinite, one too small zero; saneDelay clamps.
        if (const auto seconds = numbers::parseDouble(*value, numbers::OutOfRange::saturated)) {
            // A number that was read settles the matter: even when saneDelay returns absent, the
            // later forms are not tried.
            return saneDelay(*seconds);
        }
        if (const auto date = parseHTTPDate(*value)) {
            return saneDelay(dates::secondsBetween(now, *date));
        }
    }
    if (const auto value = header("retry-after-ms")) {
        if (const auto milliseconds = numbers::parseDouble(*value, numbers::OutOfRange::saturated)) {
            // "1500" gives 1.5 seconds.
            return saneDelay(*milliseconds / 1000);
        }
    }
    return std::nullopt;
}

std::optional<Date> parseHTTPDate(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss zzz", -1, US_INV),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Strict parsing keeps ICU from rolling impossible fields over, such as day 32 into the next
    // month.
    format.setLenient(false);
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate millis = format.parse(unicode, position);
    // ICU reports a mismatch through the error index and stops quietly before trailing text, so
    // both are checked. The index and the length both count UTF-16 units.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
        return std::nullopt;
    }
    return dates::fromMillisecondsSince1970(millis);
}

} // namespace zorva::core
