#pragma once

// A plain HTTP/1.1 server on 127.0.0.1 whose every reply a test writes by hand: any status and
// header fields, bodies cut short, stalled or never HTTP at all. It records each request.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorva::testsupport {

class ScriptedHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        // The first field of that name, matched without regard to case.
        [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    };

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Content-Length is added from the body unless the headers carry one or this is false,
        // in which case the body ends when the connection closes.
        bool contentLength = true;
        // Only this many body bytes are written before the connection is closed.
        std::optional<std::size_t> cutAfter{};
        // After writing, the connection stays silent until the server stops.
        bool stall = false;
        // Written as it is instead of an HTTP reply, then the connection is closed (or stalls).
        std::optional<std::string> raw{};
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit ScriptedHTTPServer(Handler handler);
    ~ScriptedHTTPServer();
    ScriptedHTTPServer(const ScriptedHTTPServer &) = delete;
    ScriptedHTTPServer &operator=(const ScriptedHTTPServer &) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] std::vector<Request> requests() const;

private:
    void accept(const std::stop_token &stop);
    void serve(int fd, const std::stop_token &stop);

    Handler m_handler;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_stopped;
    std::vector<Request> m_requests;
    std::vector<int> m_connections;
    std::vector<std::jthread> m_workers;
    std::jthread m_acceptor; // last: it runs on everything above
};

} // namespace zorva::testsupport
