#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// How a URL session's requests behave. The defaults are those of an ephemeral session: nothing
// is kept on disk. The HTTP client never caches responses and never waits for connectivity: a
// request without a network fails at once.
struct URLSessionConfiguration {
    enum class Cookies {
        none,     // neither sent nor stored
        inMemory, // kept for the life of the session and sent back to their hosts
    };

    // The longest wait for further data of a request (connecting included), in seconds.
    double timeoutIntervalForRequest = 60;
    // The longest time a whole request may take, redirects included, in seconds.
    double timeoutIntervalForResource = 604'800;
    Cookies cookies = Cookies::inMemory;
    // PEM certificates to trust instead of the system's certificate authorities.
    std::optional<std::string> trustedCertificates;
    // The most connections open to one host at a time; absent for no limit.
    std::optional<long> httpMaximumConnectionsPerHost;

    // A session that reaches only what its guard allows: https alone, TLS 1.2 or later, never
    // through a proxy (the environment's included), no redirect followed (a redirect response
    // is returned as it is), and each socket's peer address checked just before it connects.
    // Its transfers fail with the URLError itself, so that callers can tell the causes apart.
    struct ConnectionGuard {
        // Called on the session's thread with the numeric text of the address (IPv4 or IPv6,
        // no brackets) a socket is about to connect to; false refuses the connection.
        std::function<bool(std::string_view address)> allowsAddress;
    };
    std::optional<ConnectionGuard> connectionGuard;

    [[nodiscard]] static URLSessionConfiguration ephemeral() { return {}; }
};

} // namespace zorva::core
