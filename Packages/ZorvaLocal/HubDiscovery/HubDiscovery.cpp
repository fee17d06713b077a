/*
 * Fetches pages of JSON from the Hub and holds the small rules for reading its answers. getPage()
 * sends one request, turns transport failures and HTTP statuses into HubError, parses the body and
 * returns it with the address of the next page, if there is one. The other functions resolve paths
 * against the endpoint, decide which files may be taken, and read the gated flag and the
 * rate-limit header.
 */
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"
#include "ZorvaLocal/HubDiscovery/HubPatterns.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>

namespace zorva::local {

core::URL HubDiscovery::url(std::string_view path) const {
    if (auto address = core::resolvedURL(endpoint, path)) {
        return std::move(*address);
    }
    throw HubError::invalidQuery("Malformed Hub URL.");
}

// `repo` does not affect the request; it only names the repository in the not-found error, where
// the address path stands in if it is absent.
HubDiscovery::Page HubDiscovery::getPage(const core::URL &address,
                                         const std::optional<std::string> &repo,
                                         const std::stop_token &stop) const {
    core::URLRequest request(address);
    request.httpMethod = "GET";
    request.timeoutInterval = 30;
    request.setValue("application/json", "Accept");
    // The transport stops reading one byte past the largest page taken.
    request.maximumBodyLength = maxPageBytes;
    // The lambda is called at once, so `reply` can be const while each transport error is
    // translated in one place.
    const core::HTTPData reply = [&] {
        try {
            return m_transport->send(request, stop);
        } catch (const core::ZorvaError &error) {
            switch (error.errorCase()) {
            case core::ZorvaError::Case::cancelled:
                // Rethrown unchanged, so that a cancelled request is not reported as being
                // offline.
                throw;
            case core::ZorvaError::Case::timeout:
                throw HubError::offline("The request timed out.");
            case core::ZorvaError::Case::network:
                throw HubError::offline(error.text().value_or(error.message()));
            case core::ZorvaError::Case::protocolViolation:
                // The only refusal of a whole-body send is the body limit.
                throw HubError::malformed("the answer is larger than 16 MB");
            default:
                throw HubError::offline(error.message());
            }
        }
    }();
    const int status = reply.response.statusCode();
    // All three statuses are reported as not found, so a refused repository and a missing one look
    // alike to the caller.
    if (status == 401 || status == 403 || status == 404) {
        throw HubError::notFound(repo ? *repo : address.path());
    }
    if (status == 429) {
        // Retry-After comes first and the RateLimit header is the fallback; without either the
        // error carries no waiting time.
        std::optional<double> wait = reply.response.retryAfter();
        if (!wait) {
            wait = rateLimitReset(reply.response.header("RateLimit"));
        }
        throw HubError::rateLimited(wait);
    }
    if (status != 200) {
        throw HubError::server(status);
    }
    // Repeated after the limit set on the request, so the cap does not rest on the transport
    // alone.
    if (reply.data.size() > maxPageBytes) {
        throw HubError::malformed("the answer is larger than 16 MB");
    }
    std::optional<core::JSONValue> json = core::JSONValue::parse(reply.data);
    if (!json) {
        throw HubError::malformed("the answer is not JSON");
    }
    return Page{std::move(*json), nextPage(reply.response, endpoint)};
}

// Reads the next address from the Link header. Paging ends when the header is missing, has no
// match or cannot be parsed.
std::optional<core::URL> HubDiscovery::nextPage(const core::HTTPURLResponse &response,
                                                const core::URL &endpoint) {
    const std::optional<std::string> link = response.header("Link");
    if (!link) {
        return std::nullopt;
    }
    const std::optional<std::string> target =
        hubpatterns::firstCapture(hubpatterns::Pattern::nextLink, *link);
    if (!target) {
        return std::nullopt;
    }
    std::optional<core::URL> next = core::URL::parse(*target);
    // A next link that leaves the endpoint's host or scheme is dropped, so paging stays with the
    // configured Hub.
    if (!next || next->host() != endpoint.host() || next->scheme() != endpoint.scheme()) {
        return std::nullopt;
    }
    return next;
}

// Accepts a path only if no piece starts with a dot and the last piece has a listed extension.
// "weights/model.SAFETENSORS" is looked up as "safetensors", while ".cache/model.json" is refused
// for its first piece.
bool HubDiscovery::isAllowedFile(std::string_view path) {
    if (!ModelPath::isSafe(path) || path.ends_with(".partial")) {
        return false;
    }
    std::string_view last;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (piece.starts_with('.')) {
            return false;
        }
        if (!piece.empty()) {
            last = piece;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    // Searched in the last piece only, so the dot in "v1.0/README" does not pass for an extension.
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = core::text::lowercased(last.substr(dot + 1));
    return std::find(allowedExtensions.begin(), allowedExtensions.end(), extension) !=
           allowedExtensions.end();
}

// The field may be a boolean or a string. A string such as "manual" counts as gated, "false" and
// an empty one do not; a missing field or another type reads as not gated.
bool HubDiscovery::isGated(const core::JSONValue *gated) {
    if (!gated) {
        return false;
    }
    if (const auto flag = gated->boolValue()) {
        return *flag;
    }
    if (const std::string *text = gated->stringValue()) {
        return !text->empty() && *text != "false";
    }
    return false;
}

std::optional<double> HubDiscovery::rateLimitReset(const std::optional<std::string> &header) {
    if (!header) {
        return std::nullopt;
    }
    const std::optional<std::string> digits =
        hubpatterns::firstCapture(hubpatterns::Pattern::rateLimitReset, *header);
    // Digits of other scripts match \d but are no decimal number here.
    if (!digits || !core::text::isASCII(*digits)) {
        return std::nullopt;
    }
    // Saturated, so that a digit run too large for a double still gives a value.
    return core::numbers::parseDouble(*digits, core::numbers::OutOfRange::saturated);
}

} // namespace zorva::local
