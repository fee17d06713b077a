#pragma once

#include "ZorvaCore/Transport/URLRequest.hpp"
#include "ZorvaCore/Transport/URLSessionConfiguration.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadTransport.hpp"

#include <sys/socket.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::core::detail {
class CurlSession;
}

namespace zorva::local {

// A download that began on a public host tried to connect to this computer or a private
// network (directly, through a redirect, or through a name that resolves there).
struct BlockedAddress final : std::exception {
    [[nodiscard]] const char *what() const noexcept override {
        return "the server's address is on this computer or a private network";
    }
};

// The foreground download transport on the core's curl session. The body flows through with
// back-pressure (held back while more than 32 MiB wait unconsumed, resumed below 8 MiB), bodies
// are never decoded, and every redirect goes through `redirect`. Releasing the transport ends the
// requests still in flight.
class URLSessionDownloadTransport final : public DownloadTransport {
public:
    static constexpr std::size_t highWater = 33'554'432;
    static constexpr std::size_t lowWater = 8'388'608;

    // 60 s without data, 7 days in all, no cookies, 4 connections per host.
    [[nodiscard]] static core::URLSessionConfiguration defaultConfiguration();

    // A given configuration is used as it is.
    explicit URLSessionDownloadTransport(
        std::optional<core::URLSessionConfiguration> configuration = std::nullopt);
    ~URLSessionDownloadTransport() override;
    URLSessionDownloadTransport(const URLSessionDownloadTransport &) = delete;
    URLSessionDownloadTransport &operator=(const URLSessionDownloadTransport &) = delete;

    // Throws the curl layer's failures (core::URLError, core::ZorvaError), NotHTTPResponse,
    // BlockedAddress, and core::CancellationError once `stop` is requested.
    [[nodiscard]] DownloadResponse open(const core::URLRequest &request,
                                        const std::stop_token &stop) override;

    // The request to follow for a redirect of `first`, or absent to hand the redirect response
    // to the caller: the first request's Range kept, identity encoding, Authorization only to
    // the first request's host; https always, plain http only from a local host to a local host.
    [[nodiscard]] static std::optional<core::URLRequest> redirect(const core::URLRequest &first,
                                                                  core::URLRequest proposed);
    // Whether a download that began on a public host may connect to the address: not
    // unspecified, loopback, private, shared, link-local, multicast or reserved.
    [[nodiscard]] static bool isPublicAddress(const sockaddr *address, socklen_t length);

    // For tests on the loopback server only: host names mapped to addresses, and whether a
    // download that began on such a public-looking name may reach 127.0.0.0/8 (and nothing
    // else private). Nothing outside a test's own code can build a transport with it.
    struct LoopbackTesting {
        std::vector<std::string> resolve;
        bool allowLoopback = false;
    };
    URLSessionDownloadTransport(core::URLSessionConfiguration configuration,
                                LoopbackTesting testing);

private:
    std::shared_ptr<core::detail::CurlSession> m_session;
    std::optional<LoopbackTesting> m_testing;
};

} // namespace zorva::local
