#pragma once

// A vendor stand-in on 127.0.0.1: replays recorded wire bytes per route and keeps every request
// it received, so adapter tests assert what was sent and what came back through the real
// transport.

#include "LocalHTTPServer.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::testsupport {

// The text of a file under the providers' test fixtures folder, byte for byte.
[[nodiscard]] std::string fixture(const std::string &name);

struct WireReply {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Written in this order, each piece as its own write (a chunked body).
    std::vector<std::string> pieces;
    // When set (a gate of the same server), the body waits here after its first piece.
    Gate *holdAfterFirst = nullptr;
    // Opened when the client closed the connection while the reply was held.
    Gate *clientGone = nullptr;

    [[nodiscard]] static WireReply json(std::string body, int status = 200);
    [[nodiscard]] static WireReply events(std::string body);
};

struct WireRequest {
    std::string method;
    std::string path;
    std::optional<std::string> query;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    [[nodiscard]] std::optional<std::string> header(const std::string &name) const;
};

class WireServer {
public:
    WireServer();
    ~WireServer();

    // Requests to `method` `path` get the replies in turn; the last one repeats.
    void on(const std::string &method, const std::string &path, std::vector<WireReply> replies);
    void start();

    // The server's address followed by `path`.
    [[nodiscard]] std::string url(const std::string &path = "") const { return m_server.url(path); }
    [[nodiscard]] std::vector<WireRequest> received() const;
    // A gate for replies that lives as long as the server; every one is opened when the server
    // stops, so no handler hangs.
    [[nodiscard]] Gate &newGate();

private:
    void answer(const httplib::Request &request, httplib::Response &response);

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::vector<WireReply>> m_routes;
    std::map<std::pair<std::string, std::string>, std::size_t> m_served;
    std::vector<WireRequest> m_received;
    // Before the server, so handlers still waiting on them outlive it.
    std::vector<std::unique_ptr<Gate>> m_gates;
    LocalHTTPServer m_server;
};

} // namespace zorva::testsupport
