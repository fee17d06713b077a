/*
 * Checks which addresses a host may be reached at and then carries out a transfer held to them.
 * checkedAddresses resolves the URL's host and throws Refused unless the whole answer is
 * acceptable; its result is passed to send, which builds a session for that one transfer. The
 * session's connection guard tests each address it is asked about against the block rules and the
 * pinned list, and records refusals in a CheckedPins object that send reads when the transfer
 * fails.
 */
#include "ZorvaUI/Agents/AgentNetwork.hpp"

#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Transport/URLSessionConfiguration.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace zorva::ui {
namespace {

// The address's bytes (4 or 16), to compare spellings of one address; absent for other text.
std::optional<std::string> packedAddress(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string address(text);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
        return std::string(reinterpret_cast<const char *>(bytes.data()), 4);
    }
    // "::1" and "0:0:0:0:0:0:0:1" give the same 16 bytes. An IPv4 address written in its
    // IPv6-mapped form also gives 16, so it does not match the 4 bytes of the plain form.
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
        return std::string(reinterpret_cast<const char *>(bytes.data()), 16);
    }
    return std::nullopt;
}

// The addresses one transfer was checked for, which its sockets must connect to; the session's
// thread asks while the caller waits.
class CheckedPins {
public:
    explicit CheckedPins(const std::vector<std::string> &addresses) {
        for (const auto &address : addresses) {
            // Text that is not a numeric address is dropped, so a list without any numeric address
            // allows nothing.
            if (auto bytes = packedAddress(address)) {
                m_allowed.push_back(std::move(*bytes));
            }
        }
    }
    [[nodiscard]] bool allows(std::string_view address) {
        const auto bytes = packedAddress(address);
        std::lock_guard lock(m_mutex);
        const bool pinned = bytes && std::ranges::find(m_allowed, *bytes) != m_allowed.end();
        // Once set, the flag stays set: a later allowed address does not hide an earlier refusal.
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

bool refusedAddress(std::string_view address, bool allowsLoopbackServer) {
    if (allowsLoopbackServer && address == "127.0.0.1") {
        return false;
    }
    return agents::WebHostPolicy::isBlockedAddress(address);
}

} // namespace

const char *AgentNetwork::Refused::what() const noexcept {
    switch (m_reason) {
    case Reason::unresolved:
        return "the host did not resolve";
    case Reason::blockedAddress:
        return "the host resolves to a blocked address";
    case Reason::connectedElsewhere:
        return "a connection went to an address that was not checked";
    }
    return "refused";
}

bool AgentNetwork::isRefused(std::string_view address) const {
    return refusedAddress(address, allowsLoopbackServer);
}

std::vector<std::string> AgentNetwork::checkedAddresses(const core::URL &url) const {
    const auto host = agents::WebHostPolicy::normalisedHost(url);
    // A URL without a usable host skips the resolver and ends as unresolved, like a host with no
    // answer.
    auto addresses = host ? resolve(*host) : std::vector<std::string>();
    if (addresses.empty()) {
        throw Refused(Refused::Reason::unresolved);
    }
    // One blocked answer refuses the whole host, even when the others are acceptable.
    if (std::ranges::any_of(addresses, [&](const auto &a) { return isRefused(a); })) {
        throw Refused(Refused::Reason::blockedAddress);
    }
    return addresses;
}

core::HTTPData AgentNetwork::send(core::URLRequest request,
                                  const std::vector<std::string> &addresses, double timeout,
                                  const std::stop_token &stop) const {
    // Shared because the guard, stored in the transport's configuration, and this function both
    // use it.
    const auto pins = std::make_shared<CheckedPins>(addresses);
    // A session per transfer: no connection, cookie or cache outlives the transfer it was
    // checked for.
    auto configuration = core::URLSessionConfiguration::ephemeral();
    configuration.cookies = core::URLSessionConfiguration::Cookies::none;
    configuration.timeoutIntervalForRequest = timeout;
    configuration.timeoutIntervalForResource = timeout;
    configuration.trustedCertificates = trustedCertificates;
    configuration.connectionGuard = core::URLSessionConfiguration::ConnectionGuard{
        [loopback = allowsLoopbackServer, pins](std::string_view address) {
            // The block rules come before the pins, so an address in `addresses` that is blocked
            // is still refused here.
            if (refusedAddress(address, loopback)) {
                pins->refuse();
                return false;
            }
            return pins->allows(address);
        }};
    core::URLSessionTransport transport(std::move(configuration));
    request.pinnedAddresses = addresses;
    try {
        return transport.send(request, stop);
    } catch (const core::URLError &) {
        // The recorded refusal tells a connection stopped by the guard from an ordinary network
        // failure, which is rethrown unchanged.
        if (pins->refusedAny()) {
            throw Refused(Refused::Reason::connectedElsewhere);
        }
        throw;
    }
}

} // namespace zorva::ui
