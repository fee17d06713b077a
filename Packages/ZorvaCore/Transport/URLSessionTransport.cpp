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

URLSessionTransport::URLSessionTransport(std::optional<URLSessionConfiguration> configuration)
    : m_session(std::make_shared<detail::CurlSession>(configuration ? std::move(*configuration)
                                                                    : defaultConfiguration())) {}

HTTPData URLSessionTransport::send(const URLRequest &request, const std::stop_token &stop) {
    return m_session->send(request, stop);
}

HTTPLineStream URLSessionTransport::stream(const URLRequest &request, const std::stop_token &stop) {
    return m_session->stream(request, stop);
}

} // namespace zorva::core
