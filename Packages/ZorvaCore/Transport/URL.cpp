/*
 * Parses URL text into its parts and derives new URLs from parsed ones. parse cuts the parts off
 * in a fixed order and keeps them still percent-escaped, next to the full text. The deriving
 * methods rely on that: the text ends in exactly the path, "?" with the query and "#" with the
 * fragment, so they find the place to edit by counting lengths back from the end. withPath does
 * this for both path methods, and each change is made to a copy.
 */
#include "ZorvaCore/Transport/URL.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <charconv>

namespace zorva::core {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool isMadeOf(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two digits must follow: "%41" passes, "%4" at the end of the text does not.
            if (i + 2 >= text.size()) {
                return false;
            }
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) {
                return false;
            }
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return false;
    }
    for (const char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// An IP literal between brackets: IPv6 (with an optional zone) or IPvFuture.
bool isIPLiteral(std::string_view inner) {
    if (inner.empty()) {
        return false;
    }
    // The zone's "%" has to be written as an escape: "fe80::1%25en0" passes, "fe80::1%en0" does
    // not, because "n" is no hexadecimal digit.
    return isMadeOf(inner, ":");
}

bool isPathCharacter(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
}

// The value of two hexadecimal digits, or absent.
std::optional<char> hexByte(std::string_view digits) {
    // Near the end of a text the caller's substr yields fewer than two characters, which counts as
    // no escape.
    if (digits.size() != 2 || !isHex(digits[0]) || !isHex(digits[1])) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + 2, value, 16);
    return static_cast<char>(value);
}

} // namespace

// Takes the path as it is, so it must already be escaped and fit the rest of the URL.
URL URL::withPath(std::string_view path) const {
    std::string tail;
    // Tests presence, not content: a URL ending in a bare "?" has an empty query whose "?" must be
    // counted and kept.
    if (m_query) {
        tail += '?';
        tail += *m_query;
    }
    if (m_fragment) {
        tail += '#';
        tail += *m_fragment;
    }
    std::string text = m_text.substr(0, m_text.size() - tail.size() - m_path.size());
    text += path;
    text += tail;
    URL url = *this;
    url.m_text = std::move(text);
    url.m_path = std::string(path);
    return url;
}

// Joins with a single slash, however many either side has: "/v1/" and "/models" give "/v1/models".
// The component is taken as unescaped text, so "%" becomes "%25" and an existing "%20" turns into
// "%2520". Its inner slashes stay and separate segments.
URL URL::appendingPathComponent(std::string_view component) const {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string path = m_path;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    // Under an authority the path must start with "/"; a relative path starts with the component.
    if (m_host || !path.empty()) {
        path += '/';
    }
    // The first segment of a reference without scheme or authority may not hold ":", which would
    // read as the end of a scheme.
    bool firstSegment = !m_scheme && !m_host && path.empty();
    for (const char c : component) {
        // Once a slash has been seen the ban on ":" ends: on an empty relative path "a:b/c:d"
        // becomes "a%3Ab/c:d".
        firstSegment = firstSegment && c != '/';
        if (isPathCharacter(c) && !(firstSegment && c == ':')) {
            path += c;
        } else {
            // char may be signed; without the cast a byte above 0x7F could give a negative index
            // into hex.
            const auto byte = static_cast<unsigned char>(c);
            path += '%';
            path += hex[byte >> 4];
            path += hex[byte & 0x0F];
        }
    }
    return withPath(path);
}

URL URL::appendingQueryItems(const std::vector<std::pair<std::string, std::string>> &items) const {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto escape = [](std::string &out, std::string_view text) {
        for (const char c : text) {
            // Stricter than the query syntax asks: "&", "=" and "+" are escaped too, so they
            // cannot be taken for separators or a space. "a b&c" becomes "a%20b%26c".
            if (isUnreserved(c)) {
                out += c;
            } else {
                const auto byte = static_cast<unsigned char>(c);
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            }
        }
    };
    // An existing query is kept as written and the new items follow it; only names and values from
    // the list are escaped.
    std::string query = m_query.value_or("");
    for (const auto &[name, value] : items) {
        if (!query.empty()) {
            query += '&';
        }
        escape(query, name);
        query += '=';
        escape(query, value);
    }
    // The extra 1 in each term is the "?" or "#", which the text holds but the part does not.
    const std::size_t tail =
        (m_query ? m_query->size() + 1 : 0) + (m_fragment ? m_fragment->size() + 1 : 0);
    std::string text = m_text.substr(0, m_text.size() - tail);
    // Added even when the list is empty, so a URL without a query then gains an empty one.
    text += '?';
    text += query;
    if (m_fragment) {
        text += '#';
        text += *m_fragment;
    }
    URL url = *this;
    url.m_text = std::move(text);
    url.m_query = std::move(query);
    return url;
}

// "/v1/models" becomes "/v1", and "/v1/" becomes "/", since one trailing slash is not a component
// of its own. The root stays "/", and a relative "a" becomes empty.
URL URL::deletingLastPathComponent() const {
    std::string path = m_path;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        path.clear();
    } else {
        // A slash at index 0 is the root and is kept.
        path.erase(slash == 0 ? 1 : slash);
    }
    if (path.empty() && m_host) {
        path = "/";
    }
    return withPath(path);
}

std::optional<URL> URL::parse(std::string_view text) {
    URL url;
    url.m_text = std::string(text);
    std::string_view rest = text;

    // Scheme: letters, digits, "+", "-", "." before the first ":", when no "/", "?" or "#" comes
    // earlier.
    const auto colon = rest.find(':');
    // A ":" after one of these belongs to a later part, as in "/a:b". Without one,
    // "localhost:8080" reads as scheme "localhost" and path "8080", with no host.
    const auto delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos &&
        (delimiter == std::string_view::npos || colon < delimiter)) {
        const auto scheme = rest.substr(0, colon);
        if (!isScheme(scheme)) {
            return std::nullopt; // a first path segment may not hold ":"
        }
        url.m_scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }

    // The fragment goes before the query because it may hold a "?": "a#b?c" has the fragment "b?c"
    // and no query. A second "#" is refused by isMadeOf.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!isMadeOf(fragment, ":@/?")) {
            return std::nullopt;
        }
        url.m_fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const auto query = rest.substr(question + 1);
        if (!isMadeOf(query, ":@/?")) {
            return std::nullopt;
        }
        url.m_query = std::string(query);
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // With the query and fragment already gone, only a slash can end the authority. It stays
        // in `rest`, so a path after an authority is empty or starts with "/".
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

        // Splits at the first "@". In "a@b@c" the second one stays in the host, where isMadeOf
        // refuses it.
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            if (!isMadeOf(userInfo, ":")) {
                return std::nullopt; // a second "@" among others
            }
            // The first ":" divides, so "u:p:q" has the password "p:q". "u:" has an empty
            // password, "u" has none.
            const auto split = userInfo.find(':');
            url.m_user = std::string(userInfo.substr(0, split));
            if (split != std::string_view::npos) {
                url.m_password = std::string(userInfo.substr(split + 1));
            }
            authority.remove_prefix(at + 1);
        }

        std::string_view host;
        std::string_view port;
        // Brackets are handled apart because the address itself contains ":". "[::1]:8080" gives
        // host "::1" and port 8080; the brackets remain only in the full text.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos || !isIPLiteral(authority.substr(1, close - 1))) {
                return std::nullopt;
            }
            host = authority.substr(1, close - 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') {
                    return std::nullopt;
                }
                port = after.substr(1);
            }
        } else {
            // Without a colon, npos makes the host the whole authority. With several, all but the
            // last stay in the host and fail the check below.
            const auto portColon = authority.rfind(':');
            host = authority.substr(0, portColon);
            if (portColon != std::string_view::npos) {
                port = authority.substr(portColon + 1);
            }
            if (!isMadeOf(host, "")) {
                return std::nullopt;
            }
        }
        // An empty port, as in "h:", is accepted and leaves m_port absent.
        if (!port.empty()) {
            std::uint32_t value = 0;
            const auto [end, error] =
                std::from_chars(port.data(), port.data() + port.size(), value);
            // from_chars stops at the first character that is no digit, so "80a" is caught by
            // comparing `end`. A number too large for 32 bits sets the error, and 65536 fails the
            // range test.
            if (error != std::errc{} || end != port.data() + port.size() || value > 65535 ||
                !isDigit(port.front())) {
                return std::nullopt;
            }
            url.m_port = static_cast<std::uint16_t>(value);
        }
        url.m_host = std::string(host);
    }

    // Every other part has been cut off by now, so this is the path, which may be empty.
    if (!isMadeOf(rest, ":@/")) {
        return std::nullopt;
    }
    url.m_path = std::string(rest);
    return url;
}

std::string URL::percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Something that is no valid escape is copied unchanged: "100%" stays "100%". Decoding is
        // a single pass, so "%2541" gives "%41", not "A".
        const auto decoded = text[i] == '%' ? hexByte(text.substr(i + 1, 2)) : std::nullopt;
        if (decoded) {
            out += *decoded;
            i += 2;
        } else {
            out += text[i];
        }
    }
    // The repair waits until all bytes are together, because one character may span several
    // escapes, as "%C3%A9" does.
    return text::repairedUTF8(out);
}

} // namespace zorva::core
