#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::core {
namespace {

std::optional<std::string> lowercasedScheme(const URL &url) {
    if (!url.scheme()) {
        return std::nullopt;
    }
    return text::lowercased(*url.scheme());
}

} // namespace

std::optional<URLRequest> SameOriginRedirectPolicy::willPerformHTTPRedirection(
    const HTTPURLResponse &response, const URLRequest &originalRequest, URLRequest proposed) const {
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
    const auto originScheme = lowercasedScheme(*origin);
    const auto targetScheme = lowercasedScheme(*target);
    if (origin->port() != target->port() && originScheme == targetScheme) {
        return false;
    }
    if (originScheme == "https" && targetScheme != "https") {
        return false;
    }
    return true;
}

} // namespace zorva::core
