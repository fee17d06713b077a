/*
 * Judges a URL by its text alone, without a name lookup. refusal() runs a fixed sequence of tests
 * and returns the first objection; the host tests work on the output of normalisedHost(). IPv6
 * literals and plain dotted quads go on to isBlockedAddress(), which parses them with inet_pton
 * and passes IPv4 addresses, including those embedded in certain IPv6 forms, to blockedV4(). The
 * only configurable part is allowedPorts.
 */
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

namespace zorva::agents {
namespace {

constexpr std::string_view privateAddresses =
    "Private, loopback and link-local addresses cannot be fetched.";

// The leading dot ties each match to a whole label: "printer.local" matches, "sub.notlocal" does
// not.
constexpr std::array<std::string_view, 8> localSuffixes{
    ".localhost", ".local", ".internal", ".lan", ".home.arpa", ".intranet", ".corp", ".home"};

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece. The
// views point into text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Lower case is enough because hosts arrive lowered; an empty text fails, so a bare "0x" is not a
// number.
bool isHexDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A host in one of the old numeric forms: dotted pieces of decimal or 0x-hex numbers.
bool isNumericHost(std::string_view host) {
    return std::ranges::all_of(pieces(host, '.'), [](std::string_view piece) {
        return isDigits(piece) || (piece.starts_with("0x") && isHexDigits(piece.substr(2)));
    });
}

// Exactly four decimal pieces, none with a leading zero.
bool isPlainDottedQuad(std::string_view host) {
    std::vector<std::string_view> parts;
    for (const auto piece : pieces(host, '.')) {
        if (!piece.empty()) {
            parts.push_back(piece);
        }
    }
    return parts.size() == 4 && std::ranges::all_of(parts, [](std::string_view piece) {
               return isDigits(piece) && (piece == "0" || piece.front() != '0');
           });
}

} // namespace

std::optional<std::string> WebHostPolicy::normalisedHost(const core::URL &url) {
    if (!url.host()) {
        return std::nullopt;
    }
    // The host as it will be looked up: its escapes decoded, so that "127.0.0.1%2e" is read as
    // the loopback address it spells.
    std::string host = core::text::lowercased(core::URL::percentDecoded(*url.host()));
    // "[::1]" becomes "::1", the form inet_pton takes.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // A trailing dot only marks a name as fully qualified, so "localhost." must compare equal to
    // "localhost".
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (host.empty()) {
        return std::nullopt;
    }
    return host;
}

// The order matters: the literal address forms must be settled before the single-label test, which
// would otherwise reject IPv6 literals for having no dot.
std::optional<std::string> WebHostPolicy::refusal(const core::URL &url) const {
    if (!url.scheme() || core::text::lowercased(*url.scheme()) != "https") {
        return "Only https URLs can be fetched.";
    }
    if (url.user() || url.password()) {
        return "URLs that carry credentials are not allowed.";
    }
    const auto host = normalisedHost(url);
    if (!host) {
        return "The URL has no host.";
    }
    // A URL that names no port passes, and 443 is accepted even when allowedPorts is empty.
    if (const auto port = url.port(); port && *port != 443 && !allowedPorts.contains(*port)) {
        return "Port " + core::numbers::decimal(*port) +
               " is not allowed; only the default https port is.";
    }
    if (*host == "localhost" || std::ranges::any_of(localSuffixes, [&](std::string_view suffix) {
            return host->ends_with(suffix);
        })) {
        return "Local hosts cannot be fetched.";
    }
    if (core::EndpointPolicy::isLocalHost(*host)) {
        return std::string(privateAddresses);
    }
    // The port is held apart from the host, so a colon left here marks an IPv6 literal.
    if (host->find(':') != std::string::npos) {
        return isBlockedAddress(*host) ? std::optional<std::string>(privateAddresses)
                                       : std::nullopt;
    }
    if (isNumericHost(*host)) {
        if (!isPlainDottedQuad(*host)) {
            return "Ambiguous numeric hosts cannot be fetched.";
        }
        return isBlockedAddress(*host) ? std::optional<std::string>(privateAddresses)
                                       : std::nullopt;
    }
    if (host->find('.') == std::string::npos) {
        return "Single-label hosts cannot be fetched; use a full public domain name.";
    }
    return std::nullopt;
}

bool WebHostPolicy::isBlockedAddress(std::string_view host) {
    std::string address;
    // Takes the part before a zone index: "fe80::1%en0" is tested as "fe80::1".
    for (const auto piece : pieces(host, '%')) {
        if (!piece.empty()) {
            address = std::string(piece);
            break;
        }
    }
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        // inet_pton stores network byte order, while blockedV4() shifts a number in host order.
        return blockedV4(ntohl(v4.s_addr));
    }
    std::array<unsigned char, 16> b{};
    if (inet_pton(AF_INET6, address.c_str(), b.data()) != 1) {
        // Text that neither parser accepts is blocked, so a failure to parse cannot open the way.
        return true;
    }
    // Both bounds are inclusive, hence the added 1 for the end iterator.
    const auto zero = [&](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                           b.begin() + static_cast<std::ptrdiff_t>(to) + 1,
                           [](unsigned char byte) { return byte == 0; });
    };
    const auto v4At = [&](std::size_t at) {
        return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
               (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
    };
    switch (b[0]) {
    case 0x00:
        if (zero(0, 15) || (zero(0, 14) && b[15] == 1)) {
            return true;
        }
        if (zero(1, 11) || (zero(1, 9) && b[10] == 0xFF && b[11] == 0xFF) ||
            (zero(1, 7) && b[8] == 0xFF && b[9] == 0xFF && zero(10, 11)) ||
            (b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B)) {
            return blockedV4(v4At(12));
        }
        return false;
    case 0x20:
        // 2001:0::/32 is Teredo tunnelling and is blocked whole.
        if (b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
            return true;
        }
        // A 6to4 address holds its IPv4 address in bytes 2 to 5, so "2002:7f00:1::" is judged as
        // 127.0.0.1.
        return b[1] == 0x02 && blockedV4(v4At(2));
    case 0xFF:
        return true;
    case 0xFE:
        // Covers fe80 to feff, which takes in link-local and the former site-local range.
        return (b[1] & 0x80) != 0;
    default:
        // The mask ignores the lowest bit, so fc and fd, the unique local addresses, both match.
        return (b[0] & 0xFE) == 0xFC;
    }
}

bool WebHostPolicy::blockedV4(std::uint32_t address) {
    const auto first = address >> 24;
    const auto second = (address >> 16) & 0xFF;
    return first == 0 || first == 10 || (first == 100 && second >= 64 && second <= 127) ||
           first == 127 || (first == 169 && second == 254) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 0) ||
           (first == 192 && second == 168) || (first == 198 && (second == 18 || second == 19)) ||
           first >= 224;
}

} // namespace zorva::agents
