/*
 * Checks the base address first, then the extra headers in the map's key order, and throws at the
 * first failure. Header names are trimmed and lowercased for the checks only; messages quote them
 * as typed.
 */
#include "ZorvaCore/Credentials/EndpointProfile.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include <algorithm>

namespace zorva::core {
namespace {

// Expects a lowercased name, since upper-case letters fail here: "X-Team" passes as "x-team",
// while "X Team" fails on its inner space.
bool isPlainHeaderName(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool isOwnedOrSensitive(std::string_view name) {
    return name == "host" || name == "content-length" ||
           std::ranges::find(Redactor::sensitiveHeaders, name) != Redactor::sensitiveHeaders.end();
}

bool hasControlCharacter(std::string_view value) {
    return std::ranges::any_of(value, [](char c) {
        // Without the cast, UTF-8 bytes above 127 would be negative where char is signed and count
        // as below 32. A tab (9) is refused too.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
}

void checkHeader(const std::string &name, const std::string &value) {
    const std::string normalised = text::lowercased(text::trimmed(name, text::TrimSet::blanks));
    if (!isPlainHeaderName(normalised)) {
        throw ZorvaError::invalidRequest("\u201C" + name + "\u201D is not a valid header name.");
    }
    if (isOwnedOrSensitive(normalised)) {
        throw ZorvaError::invalidRequest("Put credentials in the API key field, not in the \u201C" +
                                         name + "\u201D header.");
    }
    // The value is checked untrimmed, and the message leaves it out.
    if (hasControlCharacter(value)) {
        throw ZorvaError::invalidRequest(
            "Header values cannot contain line breaks or control characters.");
    }
}

} // namespace

URL EndpointProfile::validated() const {
    URL url = EndpointPolicy::validate(
        baseURL, allowInsecureHTTP ? InsecureHTTP::allowedOnLocalNetwork : InsecureHTTP::refused);
    for (const auto &[name, value] : extraHeaders) {
        checkHeader(name, value);
    }
    return url;
}

} // namespace zorva::core
