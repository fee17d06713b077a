#include "ZorvaCore/Transport/HTTPURLResponse.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Transport/RetryDelay.hpp"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <limits>
#include <memory>

namespace zorva::core {
namespace {

// The whole header value as a number. One too large for a double is infinite and one too small
// is zero, as a number that reads but does not fit; saneDelay clamps what comes out.
std::optional<double> headerNumber(std::string_view text) {
    if (const auto value = numbers::parseDouble(text)) {
        return value;
    }
    std::string_view literal = text;
    if (literal.starts_with('+')) {
        literal.remove_prefix(1);
        if (literal.starts_with('-')) {
            return std::nullopt;
        }
    }
    long double wide = 0;
    const char *end = literal.data() + literal.size();
    const auto result = std::from_chars(literal.data(), end, wide);
    if (literal.empty() || result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    constexpr long double largest = std::numeric_limits<double>::max();
    if (wide > largest || wide < -largest) {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        return wide > 0 ? infinity : -infinity;
    }
    return static_cast<double>(wide);
}

} // namespace

std::optional<double> HTTPURLResponse::saneDelay(double seconds) noexcept {
    return RetryDelay::sane(seconds);
}

std::optional<double> HTTPURLResponse::retryAfter(Date now) const {
    if (const auto value = header("retry-after")) {
        if (const auto seconds = headerNumber(*value)) {
            return saneDelay(*seconds);
        }
        if (const auto date = parseHTTPDate(*value)) {
            return saneDelay(dates::secondsBetween(now, *date));
        }
    }
    if (const auto value = header("retry-after-ms")) {
        if (const auto milliseconds = headerNumber(*value)) {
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
    format.setLenient(false);
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate millis = format.parse(unicode, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
        return std::nullopt;
    }
    return dates::fromMillisecondsSince1970(millis);
}

} // namespace zorva::core
