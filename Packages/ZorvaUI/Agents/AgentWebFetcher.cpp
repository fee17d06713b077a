#include "ZorvaUI/Agents/AgentWebFetcher.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaUI/Agents/AgentHostResolver.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>

namespace zorva::ui {
namespace {

using agents::ToolError;
using agents::WebFetchRequest;
using agents::WebFetchResponse;
using agents::WebHostPolicy;

constexpr std::string_view acceptedTypes =
    "text/html, text/plain, application/json;q=0.9, application/xml;q=0.8, */*;q=0.1";
constexpr std::string_view resolvesPrivately =
    "This address resolves to a private or local network address, which cannot be fetched.";
constexpr std::string_view redirectNotAllowed =
    "The page redirected to an address that is not allowed. ";

// The address's bytes (4 or 16), to compare spellings of one address; absent for other text.
std::optional<std::string> packed(std::string_view text) {
    const std::string address(text);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
        return std::string(reinterpret_cast<const char *>(bytes.data()), 4);
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
        return std::string(reinterpret_cast<const char *>(bytes.data()), 16);
    }
    return std::nullopt;
}

// The addresses the current hop was checked for, which its sockets must connect to.
class Pins {
public:
    void set(const std::vector<std::string> &addresses) {
        std::lock_guard lock(m_mutex);
        m_allowed.clear();
        for (const auto &address : addresses) {
            if (auto bytes = packed(address)) {
                m_allowed.push_back(std::move(*bytes));
            }
        }
    }
    [[nodiscard]] bool allows(std::string_view address) {
        const auto bytes = packed(address);
        std::lock_guard lock(m_mutex);
        const bool pinned = bytes && std::ranges::find(m_allowed, *bytes) != m_allowed.end();
        m_refused = m_refused || !pinned;
        return pinned;
    }
    void refuse() {
        std::lock_guard lock(m_mutex);
        m_refused = true;
    }
    [[nodiscard]] bool refusedAny() {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_allowed;
    bool m_refused = false;
};

bool isRedirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A failed load as the model is told it.
ToolError loadFailure(const core::URLError &error) {
    using Code = core::URLError::Code;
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

AgentWebFetcher::AgentWebFetcher()
    : AgentWebFetcher(Network{AgentHostResolver::addresses, std::nullopt, false}) {}

AgentWebFetcher::AgentWebFetcher(Network network)
    : m_network(std::move(network)) {}

bool AgentWebFetcher::isRefused(std::string_view address) const {
    if (m_network.allowsLoopbackServer && address == "127.0.0.1") {
        return false;
    }
    return WebHostPolicy::isBlockedAddress(address);
}

WebFetchResponse AgentWebFetcher::fetch(const WebFetchRequest &request,
                                        std::stop_token stop) const {
    if (auto refused = request.validate(request.url)) {
        throw ToolError(std::move(*refused));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto pins = std::make_shared<Pins>();
    const auto maxBytes = static_cast<std::size_t>(std::max<std::int64_t>(request.maxBytes, 0));

    core::URL current = request.url;
    for (int redirects = 0;;) {
        const bool redirected = redirects > 0;
        const auto host = WebHostPolicy::normalisedHost(current);
        const auto addresses = host ? m_network.resolve(*host) : std::vector<std::string>();
        if (addresses.empty()) {
            // Nothing checked means nothing to connect to.
            throw ToolError("That website could not be found.");
        }
        if (std::ranges::any_of(addresses, [&](const auto &a) { return isRefused(a); })) {
            throw ToolError(redirected
                                ? std::string("The page redirected to a private or local network "
                                              "address.")
                                : std::string(resolvesPrivately));
        }
        if (stop.stop_requested()) {
            throw core::ZorvaError::cancelled();
        }
        const double left =
            request.timeout -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (left <= 0) {
            throw ToolError("The website took too long to answer.");
        }
        pins->set(addresses);

        // A session per hop: no connection, cookie or cache outlives the transfer it was
        // checked for.
        auto configuration = core::URLSessionConfiguration::ephemeral();
        configuration.cookies = core::URLSessionConfiguration::Cookies::none;
        configuration.timeoutIntervalForRequest = left;
        configuration.timeoutIntervalForResource = left;
        configuration.trustedCertificates = m_network.trustedCertificates;
        configuration.connectionGuard =
            core::URLSessionConfiguration::ConnectionGuard{[this, pins](std::string_view address) {
                if (isRefused(address)) {
                    pins->refuse();
                    return false;
                }
                return pins->allows(address);
            }};
        core::URLSessionTransport transport(std::move(configuration));

        core::URLRequest page(current);
        page.httpMethod = "GET";
        page.setValue(std::string(acceptedTypes), "Accept");
        page.maximumBodyLength = maxBytes + 1; // the byte past the limit tells of a cut
        page.truncatesLongBody = true;
        page.pinnedAddresses = addresses;

        std::optional<core::HTTPData> data;
        try {
            data = transport.send(page, stop);
        } catch (const core::URLError &error) {
            if (pins->refusedAny()) {
                throw ToolError(std::string(resolvesPrivately));
            }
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
            const auto target = location ? core::resolvedURL(current, *location) : std::nullopt;
            if (!target) {
                throw ToolError("The page redirected without giving an address.");
            }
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
        const bool truncated = data->data.size() > maxBytes;
        data->data.resize(std::min(data->data.size(), maxBytes));
        return {status, data->response.header("Content-Type").value_or(""), std::move(data->data),
                current, truncated};
    }
}

} // namespace zorva::ui
