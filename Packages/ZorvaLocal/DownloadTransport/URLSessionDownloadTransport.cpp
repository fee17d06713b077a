/*
 * Opens download requests on a curl session and limits where they may connect. open installs hooks
 * that the session uses during a transfer: redirect rewrites or refuses a new location, and an
 * address check turns away non-public addresses when the request's host is not a local one. A
 * refusal is noted in a flag shared with the hook, from which open later picks the exception to
 * throw. Once the head is there, the body stream and the consumed callback are handed to the
 * caller.
 */
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"

#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/CurlSession.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace zorva::local {
namespace {

bool isPublicIPv4(std::uint32_t address) {
    const unsigned a = address >> 24;
    const unsigned b = (address >> 16) & 0xFF;
    const unsigned c = (address >> 8) & 0xFF;
    return !(a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) ||
             (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
             (a == 192 && b == 0 && c == 0) || (a == 198 && (b == 18 || b == 19)) || a >= 224);
}

// Joins four bytes in network order into a host-order number: 192, 168, 1, 1 becomes 0xC0A80101.
std::uint32_t ipv4At(const unsigned char *bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool isLoopback(const sockaddr *address, socklen_t length) {
    // The length is checked before the cast, so a short address is never read past its end.
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

} // namespace

core::URLSessionConfiguration URLSessionDownloadTransport::defaultConfiguration() {
    auto configuration = core::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 60;
    configuration.timeoutIntervalForResource = 604'800;
    configuration.cookies = core::URLSessionConfiguration::Cookies::none;
    configuration.httpMaximumConnectionsPerHost = 4;
    return configuration;
}

URLSessionDownloadTransport::URLSessionDownloadTransport(
    std::optional<core::URLSessionConfiguration> configuration)
    : m_session(std::make_shared<core::detail::CurlSession>(
          configuration ? std::move(*configuration) : defaultConfiguration())) {}

URLSessionDownloadTransport::URLSessionDownloadTransport(
    core::URLSessionConfiguration configuration, LoopbackTesting testing)
    : m_session(std::make_shared<core::detail::CurlSession>(std::move(configuration)))
    , m_testing(std::move(testing)) {}

URLSessionDownloadTransport::~URLSessionDownloadTransport() {
    // The session is held by a shared_ptr, so letting go of it would not end it while another
    // owner remains; close does not depend on that.
    m_session->close();
}

std::optional<core::URLRequest> URLSessionDownloadTransport::redirect(const core::URLRequest &first,
                                                                      core::URLRequest proposed) {
    // Without the Range a resumed download would get the file from its first byte at the new
    // location.
    if (const auto range = first.value("Range")) {
        proposed.setValue(*range, "Range");
    }
    proposed.setValue("identity", "Accept-Encoding");
    const auto &firstHost = first.url.host();
    const auto &newHost = proposed.url.host();
    if (!(firstHost == newHost)) {
        proposed.headerFields.remove("Authorization");
    }
    const std::string scheme = proposed.url.scheme().value_or("");
    if (scheme == "https") {
        return proposed;
    }
    // Plain http only inside the user's own network, and only when the download began there:
    // a public server cannot send a download into it without TLS.
    if (scheme == "http" && firstHost && core::EndpointPolicy::isLocalHost(*firstHost) &&
        core::EndpointPolicy::isLocalHost(newHost.value_or(""))) {
        return proposed;
    }
    return std::nullopt;
}

bool URLSessionDownloadTransport::isPublicAddress(const sockaddr *address, socklen_t length) {
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return isPublicIPv4(ntohl(v4->sin_addr.s_addr));
    }
    // Unknown families and addresses too short for their family count as not public, so they are
    // refused.
    if (address->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) {
        return false;
    }
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    const unsigned char *bytes = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
        return isPublicIPv4(ipv4At(bytes + 12));
    }
    // The eight bytes not listed are zero, so the comparison covers all 12 bytes in front of the
    // embedded IPv4 address.
    static constexpr unsigned char nat64[12] = {0x00, 0x64, 0xff, 0x9b};
    if (std::memcmp(bytes, nat64, sizeof nat64) == 0) {
        return isPublicIPv4(ipv4At(bytes + 12));
    }
    // The mask ignores the lowest bit, so first bytes 0xFC and 0xFD both match: the unique local
    // addresses.
    return !(IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) ||
             IN6_IS_ADDR_LINKLOCAL(&v6) || IN6_IS_ADDR_SITELOCAL(&v6) ||
             IN6_IS_ADDR_MULTICAST(&v6) || (bytes[0] & 0xFE) == 0xFC);
}

DownloadResponse URLSessionDownloadTransport::open(const core::URLRequest &request,
                                                   const std::stop_token &stop) {
    core::detail::CurlTransfer::Hooks hooks;
    hooks.identityEncoding = true;
    // Holds a copy of the original request, so every hop of a redirect chain is compared with the
    // first host, not with the previous hop.
    hooks.redirect = [first = request](const core::HTTPURLResponse &, core::URLRequest proposed) {
        return redirect(first, std::move(proposed));
    };
    // The hook can only answer yes or no; this flag lets the catch below tell a refused address
    // from another connection failure. It is shared because the hook is moved into the transfer
    // and may outlive this call.
    const auto blocked = std::make_shared<std::atomic<bool>>(false);
    const auto &host = request.url.host();
    // A request without a host is filtered too. One that names a local host gets no address check,
    // since private addresses are expected there.
    if (!host || !core::EndpointPolicy::isLocalHost(*host)) {
        const bool allowLoopback = m_testing && m_testing->allowLoopback;
        hooks.allowAddress = [blocked, allowLoopback](const sockaddr *address, unsigned length) {
            const auto size = static_cast<socklen_t>(length);
            if (isPublicAddress(address, size) || (allowLoopback && isLoopback(address, size))) {
                return true;
            }
            blocked->store(true);
            return false;
        };
    }
    if (m_testing) {
        hooks.resolve = m_testing->resolve;
    }
    try {
        auto stream = m_session->chunks(request, std::move(hooks), highWater, lowWater, stop);
        std::vector<std::pair<std::string, std::string>> headers(
            stream.response.headerFields().fields().begin(),
            stream.response.headerFields().fields().end());
        auto consumed = [report = std::move(stream.consumed)](std::int64_t bytes) {
            // Zero and negative counts are reported as 0; cast directly, -1 would become a huge
            // unsigned number.
            report(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
        };
        return DownloadResponse(stream.response.statusCode(), headers, std::move(stream.chunks),
                                std::move(consumed));
    } catch (const core::URLError &error) {
        // Tested before the error code, because a refused address also arrives here as a URLError.
        if (blocked->load()) {
            throw BlockedAddress();
        }
        if (error.code() == core::URLError::Code::badServerResponse ||
            error.code() == core::URLError::Code::unsupportedURL) {
            throw NotHTTPResponse();
        }
        throw;
    } catch (...) {
        // Other errors raised after a stop request are reported as the cancellation they most
        // likely stem from.
        if (stop.stop_requested()) {
            throw core::CancellationError();
        }
        throw;
    }
}

} // namespace zorva::local
