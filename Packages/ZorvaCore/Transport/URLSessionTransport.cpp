#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include "ZorvaCore/Transport/CurlSession.hpp"

namespace zorva::core {

URLSessionConfiguration URLSessionTransport::defaultConfiguration() {
    auto configuration = URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 90;
    configuration.timeoutIntervalForResource = 900;
    configuration.cookies = URLSessionConfiguration::Cookies::none;
    return configuration;
}

namespace {

// The copies of a transport share the outer pointer; calls in flight hold the session itself
// (through shared_from_this), so the last copy can close it while they are still inside.
std::shared_ptr<detail::CurlSession> openSession(URLSessionConfiguration configuration) {
    auto session = std::make_shared<detail::CurlSession>(std::move(configuration));
    detail::CurlSession *const raw = session.get();
    return std::shared_ptr<detail::CurlSession>(
        raw, [session = std::move(session)](detail::CurlSession *) mutable {
            session->close();
            session.reset();
        });
}

} // namespace

URLSessionTransport::URLSessionTransport(std::optional<URLSessionConfiguration> configuration)
    : m_session(openSession(configuration ? std::move(*configuration) : defaultConfiguration())) {}

HTTPData URLSessionTransport::send(const URLRequest &request, const std::stop_token &stop) {
    return m_session->send(request, stop);
}

HTTPLineStream URLSessionTransport::stream(URLRequest request, const std::stop_token &stop) {
    return m_session->stream(std::move(request), stop);
}

} // namespace zorva::core
