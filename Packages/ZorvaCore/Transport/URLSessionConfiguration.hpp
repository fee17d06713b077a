#pragma once

#include <optional>
#include <string>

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

    [[nodiscard]] static URLSessionConfiguration ephemeral() { return {}; }
};

} // namespace zorva::core
