/*
 * Screens the address typed for a model endpoint and returns it parsed, or throws with a sentence
 * to show. validate goes from form to scheme: first a scheme and a host, then no credentials, then
 * https at once or http under two conditions, the caller's permission and a local host.
 * isLocalHost reads the host text alone and relies on octet for each part of an IPv4 address.
 */
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/HTTPHeaders.hpp"

#include <array>
#include <optional>

namespace zorva::core {
namespace {

// Takes one to three digits without a leading zero, up to 255: "0" and "64" pass, while "064",
// "256" and an empty piece are absent.
std::optional<int> octet(std::string_view piece) {
    if (piece.empty() || piece.size() > 3 || (piece.size() > 1 && piece.front() == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? std::optional(value) : std::nullopt;
}

} // namespace

URL EndpointPolicy::validate(std::string_view address, InsecureHTTP insecureHTTP) {
    const auto url = URL::parse(text::trimmed(address));
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) {
        throw ZorvaError::invalidRequest("Enter a full URL such as https://api.example.com/v1.");
    }
    if (url->user() || url->password()) {
        throw ZorvaError::invalidRequest(
            "Do not put credentials in the URL; use the API key field.");
    }
    const auto &scheme = *url->scheme();
    if (equalIgnoringASCIICase(scheme, "https")) {
        return *url;
    }
    if (equalIgnoringASCIICase(scheme, "http")) {
        if (insecureHTTP == InsecureHTTP::refused) {
            throw ZorvaError::insecureEndpoint(
                "Plain HTTP sends your prompts and key unencrypted. Use https, or explicitly allow "
                "insecure HTTP for a server on your own network.");
        }
        if (isLocalHost(*url->host())) {
            return *url;
        }
        throw ZorvaError::insecureEndpoint(
            "Plain HTTP is only allowed for servers on your local network. Use https for \u201C" +
            *url->host() + "\u201D.");
    }
    throw ZorvaError::invalidRequest("Only https (or local http) endpoints are supported.");
}

bool EndpointPolicy::isLocalHost(std::string_view name) {
    const std::string host = text::lowercased(name);
    // URL::parse strips the brackets from an IPv6 host, so the bare "::1" is the form validate
    // passes in.
    if (host == "localhost" || host.ends_with(".local") || host == "::1" || host == "[::1]") {
        return true;
    }
    std::array<int, 4> octets{};
    std::size_t count = 0;
    std::string_view rest = host;
    while (true) {
        const auto dot = rest.find('.');
        const auto piece = rest.substr(0, dot);
        const auto value = octet(piece);
        // A fifth part is refused here, before it could be written past the array. A trailing dot
        // leaves an empty last piece, which octet refuses.
        if (!value || count == octets.size()) {
            return false;
        }
        octets[count++] = *value;
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (count != 4) {
        return false;
    }
    const int a = octets[0];
    const int b = octets[1];
    return a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

} // namespace zorva::core
