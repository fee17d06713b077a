/*
 * Builds the target of a reference by taking each component from the reference or the base,
 * joining them as text and parsing that text again, so the result passes the same checks as any
 * other URL. The path is merged first where it is relative, then cleared of dot segments; a path
 * inherited whole from the base is left as it is. The fragment comes from the reference alone.
 */
#include "ZorvaCore/Transport/URLResolution.hpp"

#include <string>

namespace zorva::core {
namespace {

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A final "/.." leaves "/", so "/a/b/.." gives "/a/". With no segment left in the
            // output, the erase clears nothing, and surplus ".." stops at the root.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading "/", so a segment carries its slash along and at least
            // one character is consumed each round.
            const auto next = input.find('/', input.front() == '/' ? 1 : 0);
            const auto segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// The authority as written: the text between "//" and the path; absent without one.
std::optional<std::string_view> authorityOf(const URL &url) {
    if (!url.host()) {
        return std::nullopt;
    }
    std::string_view text = url.string();
    // With a host present, the first "//" is the one before the authority, as a scheme holds no
    // slash. The view points into the URL's own text, so the URL must outlive it.
    text.remove_prefix(text.find("//") + 2);
    return text.substr(0, text.find_first_of("/?#"));
}

} // namespace

std::optional<URL> resolvedURL(const URL &base, std::string_view reference) {
    const std::optional<URL> ref = URL::parse(reference);
    if (!ref || !base.scheme()) {
        return std::nullopt;
    }
    std::string scheme = ref->scheme() ? *ref->scheme() : *base.scheme();
    std::optional<std::string_view> authority;
    std::string path;
    std::optional<std::string> query = ref->query();
    if (ref->scheme() || ref->host()) {
        authority = authorityOf(*ref);
        path = removeDotSegments(ref->path());
    } else {
        authority = authorityOf(base);
        if (ref->path().empty()) {
            path = base.path();
            // A query that is present but empty ("?") still replaces the base's.
            if (!query) {
                query = base.query();
            }
        } else if (ref->path().front() == '/') {
            path = removeDotSegments(ref->path());
        } else {
            std::string merged;
            if (base.host() && base.path().empty()) {
                merged = "/";
            } else if (const auto slash = base.path().rfind('/'); slash != std::string::npos) {
                // Keeps the base path through its last slash: "/a/b" with "c" gives "/a/c".
                merged = base.path().substr(0, slash + 1);
            }
            merged += ref->path();
            path = removeDotSegments(merged);
        }
    }
    std::string text = std::move(scheme) + ':';
    if (authority) {
        text += "//";
        text += *authority;
    } else if (path.starts_with("//")) {
        // Without an authority the path may not begin with "//", which would read as one.
        path.insert(0, "/.");
    }
    text += path;
    if (query) {
        text += '?';
        text += *query;
    }
    if (ref->fragment()) {
        text += '#';
        text += *ref->fragment();
    }
    return URL::parse(text);
}

} // namespace zorva::core
