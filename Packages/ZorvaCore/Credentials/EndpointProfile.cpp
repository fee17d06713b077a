#include "ZorvaCore/Credentials/EndpointProfile.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include <algorithm>

namespace zorva::core {
namespace {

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

JSONValue EndpointProfile::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("id", id)
        .set("name", name)
        .set("baseURL", baseURL)
        .set("defaultModelID", defaultModelID)
        .set("allowInsecureHTTP", allowInsecureHTTP)
        .set("extraHeaders", extraHeaders)
        .set("createdAt", createdAt)
        .finish();
}

EndpointProfile EndpointProfile::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    auto id = in.required<std::string>("id");
    auto name = in.required<std::string>("name");
    auto baseURL = in.required<std::string>("baseURL");
    auto defaultModelID = in.optional<std::string>("defaultModelID");
    const auto allowInsecureHTTP = in.required<bool>("allowInsecureHTTP");
    auto extraHeaders = in.required<std::map<std::string, std::string>>("extraHeaders");
    const auto createdAt = in.required<Date>("createdAt");
    return EndpointProfile{
        std::move(id),     std::move(name),         std::move(baseURL), std::move(defaultModelID),
        allowInsecureHTTP, std::move(extraHeaders), createdAt};
}

bool operator==(const EndpointProfile &a, const EndpointProfile &b) {
    return equalText(a.id, b.id) && equalText(a.name, b.name) && equalText(a.baseURL, b.baseURL) &&
           equalText(a.defaultModelID, b.defaultModelID) &&
           a.allowInsecureHTTP == b.allowInsecureHTTP &&
           std::ranges::equal(a.extraHeaders, b.extraHeaders,
                              [](const auto &x, const auto &y) {
                                  return equalText(x.first, y.first) &&
                                         equalText(x.second, y.second);
                              }) &&
           a.createdAt == b.createdAt;
}

std::size_t EndpointProfile::hash() const {
    std::size_t seed = 0;
    hashText(seed, id);
    hashText(seed, name);
    hashText(seed, baseURL);
    hashText(seed, defaultModelID);
    hashField(seed, allowInsecureHTTP);
    hashCombine(seed, extraHeaders.size());
    for (const auto &[key, value] : extraHeaders) {
        hashText(seed, key);
        hashText(seed, value);
    }
    hashField(seed, createdAt.time_since_epoch().count());
    return seed;
}

} // namespace zorva::core
