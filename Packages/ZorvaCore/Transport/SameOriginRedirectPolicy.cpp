/*
 * Judges a redirect by comparing the URL that answered with the URL proposed.
 * willPerformHTTPRedirection picks the starting URL and hands the decision to allows, which
 * refuses whenever either URL or its host is absent.
 */
#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"

#include "ZorvaCore/Transport/HTTPHeaders.hpp"

namespace zorva::core {
namespace {

// Schemes are ASCII; an absent scheme is a value of its own.
bool sameScheme(const URL &a, const URL &b) {
    // Two absent schemes are equal; one absent and one present differ.
    if (!a.scheme() || !b.scheme()) {
        return a.scheme().has_value() == b.scheme().has_value();
    }
    return equalIgnoringASCIICase(*a.scheme(), *b.scheme());
}

bool isHTTPS(const URL &url) {
    return url.scheme() && equalIgnoringASCIICase(*url.scheme(), "https");
}

} // namespace

std::optional<URLRequest> SameOriginRedirectPolicy::willPerformHTTPRedirection(
    const HTTPURLResponse &response, const URLRequest &originalRequest, URLRequest proposed) const {
    // The answering URL comes first, so in a chain of redirects each hop is measured from the one
    // before it; the request's URL only fills in when the response has none.
    const std::optional<URL> origin = response.url() ? response.url() : originalRequest.url;
    if (!allows(origin, proposed.url)) {
        return std::nullopt;
    }
    return proposed;
}

bool SameOriginRedirectPolicy::allows(const std::optional<URL> &origin,
                                      const std::optional<URL> &target) {
    if (!origin || !target) {
        return false;
    }
    if (!origin->host() || !target->host() ||
        !equalIgnoringASCIICase(*origin->host(), *target->host())) {
        return false;
    }
    if (origin->port() != target->port() && sameScheme(*origin, *target)) {
        return false;
    }
    // An https origin needs an https target; from any other scheme the target's scheme is left
    // open.
    return !isHTTPS(*origin) || isHTTPS(*target);
}

} // namespace zorva::core
