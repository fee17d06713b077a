/*
 * Fetches one page for an agent, following redirects in a loop of its own. Each pass checks the
 * current address, sends a single GET to the addresses just checked, and then either returns the
 * response or moves on to the redirect's target once the caller's validation accepts it. One time
 * budget covers all passes together. Load errors become short sentences for the model, while
 * cancellation leaves as its own error so that a stopped run does not look like a broken page.
 */
#include "ZorvaUI/Agents/AgentWebFetcher.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"

#include <algorithm>
#include <chrono>

namespace zorva::ui {
namespace {

using agents::ToolError;
using agents::WebFetchRequest;
using agents::WebFetchResponse;

constexpr std::string_view acceptedTypes =
    "text/html, text/plain, application/json;q=0.9, application/xml;q=0.8, */*;q=0.1";
constexpr std::string_view resolvesPrivately =
    "This address resolves to a private or local network address, which cannot be fetched.";
constexpr std::string_view redirectNotAllowed =
    "The page redirected to an address that is not allowed. ";

// Other 3xx answers, such as 304, are not followed and go back to the caller like a normal
// response.
bool isRedirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A failed load as the model is told it.
ToolError loadFailure(const core::URLError &error) {
    using Code = core::URLError::Code;
    // Cancellation has no case here and would end in the general sentence, so fetch sorts it out
    // before calling this.
    switch (error.code()) {
    case Code::timedOut:
        return ToolError("The website took too long to answer.");
    case Code::notConnectedToInternet:
    case Code::networkConnectionLost:
    case Code::dataNotAllowed:
        return ToolError("This " + std::string(core::DeviceName::noun) +
                         " is not connected to the internet.");
    case Code::cannotFindHost:
    case Code::dnsLookupFailed:
        return ToolError("That website could not be found.");
    case Code::secureConnectionFailed:
    case Code::serverCertificateUntrusted:
    case Code::serverCertificateHasBadDate:
    case Code::serverCertificateHasUnknownRoot:
    case Code::serverCertificateNotYetValid:
    case Code::clientCertificateRejected:
        return ToolError("A secure connection to that website could not be established.");
    case Code::appTransportSecurityRequiresSecureConnection:
    case Code::unsupportedURL:
        return ToolError("Only https pages can be fetched.");
    default:
        return ToolError("The page could not be loaded.");
    }
}

} // namespace

AgentWebFetcher::AgentWebFetcher(AgentNetwork network)
    : m_network(std::move(network)) {}

WebFetchResponse AgentWebFetcher::fetch(const WebFetchRequest &request,
                                        std::stop_token stop) const {
    // validate returns the text of a refusal, or nothing when the address is allowed. The first
    // address is tested before any lookup is made for it.
    if (auto refused = request.validate(request.url)) {
        throw ToolError(std::move(*refused));
    }
    const auto started = std::chrono::steady_clock::now();
    // A negative limit counts as 0; cast directly to an unsigned type it would become enormous.
    const auto maxBytes = static_cast<std::size_t>(std::max<std::int64_t>(request.maxBytes, 0));

    core::URL current = request.url;
    // There is no exit condition: the loop ends by returning or throwing, and the redirect count
    // limits its passes.
    for (int redirects = 0;;) {
        const bool redirected = redirects > 0;
        std::vector<std::string> addresses;
        try {
            // The result is passed to send below, so the connection uses the addresses that were
            // checked and not those of a second lookup.
            addresses = m_network.checkedAddresses(current);
        } catch (const AgentNetwork::Refused &refused) {
            if (refused.reason() == AgentNetwork::Refused::Reason::unresolved) {
                // Nothing checked means nothing to connect to.
                throw ToolError("That website could not be found.");
            }
            throw ToolError(redirected
                                ? std::string("The page redirected to a private or local network "
                                              "address.")
                                : std::string(resolvesPrivately));
        }
        // checkedAddresses takes no stop token, so a stop requested during the lookup is noticed
        // here.
        if (stop.stop_requested()) {
            throw core::ZorvaError::cancelled();
        }
        // Measured from the start of the whole fetch: with a timeout of 20 seconds and 15 spent on
        // earlier redirects, the next page gets 5.
        const double left =
            request.timeout -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (left <= 0) {
            throw ToolError("The website took too long to answer.");
        }

        core::URLRequest page(current);
        page.httpMethod = "GET";
        page.setValue(std::string(acceptedTypes), "Accept");
        page.maximumBodyLength = maxBytes + 1; // the byte past the limit tells of a cut
        page.truncatesLongBody = true;

        std::optional<core::HTTPData> data;
        try {
            data = m_network.send(std::move(page), addresses, left, stop);
        } catch (const AgentNetwork::Refused &) {
            throw ToolError(std::string(resolvesPrivately));
        } catch (const core::URLError &error) {
            // Cancellation can arrive as either error type. Both leave as ZorvaError's cancelled
            // case, not as a ToolError.
            if (error.code() == core::URLError::Code::cancelled) {
                throw core::ZorvaError::cancelled();
            }
            throw loadFailure(error);
        } catch (const core::ZorvaError &error) {
            if (error.errorCase() == core::ZorvaError::Case::cancelled) {
                throw;
            }
            throw ToolError("The page could not be loaded.");
        }

        const auto status = static_cast<std::int64_t>(data->response.statusCode());
        if (isRedirect(status)) {
            const auto location = data->response.header("Location");
            // Location may be relative, such as "/login", and is then resolved against the address
            // that sent it rather than the one first requested.
            const auto target = location ? core::resolvedURL(current, *location) : std::nullopt;
            if (!target) {
                throw ToolError("The page redirected without giving an address.");
            }
            // Five redirects are followed; the sixth makes the count 6 and ends the fetch before
            // its target is requested.
            if (++redirects > maxRedirects) {
                throw ToolError("The page redirected more than " + std::to_string(maxRedirects) +
                                " times.");
            }
            if (auto refused = request.validate(*target)) {
                throw ToolError(std::string(redirectNotAllowed) + *refused);
            }
            current = *target;
            continue;
        }
        if (auto refused = request.validate(current)) {
            throw ToolError(std::string(redirectNotAllowed) + *refused);
        }
        // With a limit of 1000, up to 1001 bytes are asked for. Receiving 1001 means the page was
        // longer and the extra byte is dropped below; exactly 1000 means it was complete.
        const bool truncated = data->data.size() > maxBytes;
        data->data.resize(std::min(data->data.size(), maxBytes));
        // The status is passed on as it is, so a 404 page is returned and not thrown. `current`
        // tells the caller which address finally answered.
        return {status, data->response.header("Content-Type").value_or(""), std::move(data->data),
                current, truncated};
    }
}

} // namespace zorva::ui
