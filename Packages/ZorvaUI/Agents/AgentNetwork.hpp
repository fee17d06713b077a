#pragma once

#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaUI/Agents/AgentHostResolver.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// The one road of the agents' web services (the page fetcher and the web search) to a host on
// the internet, and what they may reach. A host is resolved once and refused when any answer is
// a blocked address; the request then goes out as a transfer of its own, pinned to the checked
// addresses, with the address of each socket checked again just before it connects. Https
// only, TLS 1.2 at least, no proxy (the environment's included), no redirect followed (one comes
// back as it is), no cookie, cache or credential.
//
// The program takes the defaults; a test names its own hosts, its server's certificate and its
// loopback server.
struct AgentNetwork {
    // The numeric addresses of a host, in the resolver's order; empty when it does not resolve.
    std::function<std::vector<std::string>(const std::string &host)> resolve =
        AgentHostResolver::addresses;
    // PEM certificates trusted instead of the system's certificate authorities.
    std::optional<std::string> trustedCertificates;
    // Exactly 127.0.0.1 passes the address checks, for a test's own server.
    bool allowsLoopbackServer = false;

    // Why a request was not let through.
    class Refused final : public std::exception {
    public:
        enum class Reason {
            // The host gave no address (or the URL has none): nothing to connect to.
            unresolved,
            // An answer for the host is a private, local or otherwise blocked address.
            blockedAddress,
            // A socket was about to connect to an address other than the checked ones.
            connectedElsewhere,
        };
        explicit Refused(Reason reason)
            : m_reason(reason) {}
        [[nodiscard]] Reason reason() const noexcept { return m_reason; }
        [[nodiscard]] const char *what() const noexcept override;

    private:
        Reason m_reason;
    };

    // Whether connecting to this numeric address is refused.
    [[nodiscard]] bool isRefused(std::string_view address) const;
    // The checked addresses of the URL's host; Refused when it has none or any is blocked.
    // Blocks while the resolver works.
    [[nodiscard]] std::vector<std::string> checkedAddresses(const core::URL &url) const;
    // Sends `request` to exactly `addresses` (as checkedAddresses gave them), within `timeout`
    // seconds for the whole transfer. The transfer's own failures come as the transport's
    // URLError (or ZorvaError), a socket aimed elsewhere as Refused.
    [[nodiscard]] core::HTTPData send(core::URLRequest request,
                                      const std::vector<std::string> &addresses, double timeout,
                                      const std::stop_token &stop) const;
};

} // namespace zorva::ui
