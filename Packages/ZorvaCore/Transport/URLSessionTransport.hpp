#pragma once

#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URLSessionConfiguration.hpp"

#include <memory>
#include <optional>

namespace zorva::core {

namespace detail {
class CurlSession;
}

// The HTTP transport of the application: one libcurl session (one connection pool, one driver
// thread) that every copy shares. Redirects are followed only where SameOriginRedirectPolicy
// allows them. When the last copy goes, the requests still in flight end as cancelled: a send
// waiting on another thread, and the line streams of earlier responses.
class URLSessionTransport final : public HTTPTransport {
public:
    // The application's settings: 90 s without data and 900 s for a whole request at most, no
    // cookies, no cache, no waiting for connectivity.
    [[nodiscard]] static URLSessionConfiguration defaultConfiguration();

    // A given configuration is used as it is; without one, defaultConfiguration().
    explicit URLSessionTransport(
        std::optional<URLSessionConfiguration> configuration = std::nullopt);

    [[nodiscard]] HTTPData send(const URLRequest &request, const std::stop_token &stop) override;
    [[nodiscard]] HTTPLineStream stream(URLRequest request, const std::stop_token &stop) override;

private:
    std::shared_ptr<detail::CurlSession> m_session;
};

} // namespace zorva::core
