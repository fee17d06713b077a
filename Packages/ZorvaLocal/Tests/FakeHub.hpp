/*
 * Serves canned replies from a real local HTTP server, so client code under test goes through a
 * genuine transport. A test registers replies with set, sends requests through transport to
 * addresses from url or endpoint, then reads back the recorded targets. The handler runs on the
 * server's threads while the test calls set and requests from its own, so m_mutex guards both the
 * reply map and the request log.
 */
#pragma once

#include "LocalHTTPServer.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorva::local::testing {

// A Hub on 127.0.0.1 that answers each request target (path and query, as sent) with a set
// reply, 404 for any other, and records the targets it was asked for.
class FakeHub {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers{};
        // Announce the body's length but close the connection after its first half.
        bool cutShort = false;
    };

    explicit FakeHub(testsupport::LocalHTTPServer::Security security =
                         testsupport::LocalHTTPServer::Security::plain)
        : m_server(security) {
        // Registered before start, so no request can arrive ahead of the handler. It captures
        // this, so the object must stay at one address while the server runs.
        m_server.routes().Get(".*", [this](const httplib::Request &request,
                                           httplib::Response &response) {
            Reply reply{404, "{\"error\":\"Repository not found\"}"};
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request.target);
                if (const auto found = m_replies.find(request.target); found != m_replies.end()) {
                    // Copied out under the lock, so the response is built without holding it and a
                    // later set can't change a reply in flight.
                    reply = found->second;
                }
            }
            response.status = reply.status;
            for (const auto &[name, value] : reply.headers) {
                response.set_header(name, value);
            }
            if (reply.cutShort) {
                // The provider runs after this handler has returned, so it owns a copy of the
                // body. Returning false makes httplib give up the transfer: a 10-byte body is
                // announced as 10, sends 5, then fails.
                response.set_content_provider(
                    reply.body.size(), "application/json",
                    [body = reply.body](std::size_t, std::size_t, httplib::DataSink &sink) {
                        sink.write(body.data(), body.size() / 2);
                        return false;
                    });
            } else if (reply.status != 204 && reply.status != 304) {
                // HTTP allows no body with 204 or 304, so those go out with status and headers
                // alone.
                response.set_content(reply.body, "application/json");
            }
        });
        m_server.start();
        auto configuration = core::URLSessionTransport::defaultConfiguration();
        configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
        transport = std::make_shared<core::URLSessionTransport>(configuration);
    }

    void set(const std::string &target, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_replies[target] = std::move(reply);
    }
    void set(const std::string &target, const std::string &body) { set(target, Reply{200, body}); }

    [[nodiscard]] std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    [[nodiscard]] core::URL endpoint() const { return core::URL::parse(m_server.url("/")).value(); }
    testsupport::LocalHTTPServer &server() { return m_server; }

    std::shared_ptr<core::HTTPTransport> transport;

private:
    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
    // Last, so that it stops, with every request it is handling, before what they touch goes.
    testsupport::LocalHTTPServer m_server;
};

} // namespace zorva::local::testing
