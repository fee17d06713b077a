#pragma once

// An HTTP(S) server on 127.0.0.1 that a test starts for itself, and the small tools its handlers
// use to wait for the test.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zorva::testsupport {

// A one-way signal between a handler and the test.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // True when opened within `limit` (the limit only keeps a broken test from hanging).
    bool wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A self-signed certificate for 127.0.0.1 and the test host names "hub.test", "cdn.test",
// "example.com", "www.example.com" and "other.example.net", with its key, made once per test
// program.
struct TestCertificate {
    std::string certificatePEM;
    std::string privateKeyPEM;
    static const TestCertificate &shared();
};

class LocalHTTPServer {
public:
    enum class Security { plain, tls };

    explicit LocalHTTPServer(Security security = Security::plain);
    ~LocalHTTPServer();
    LocalHTTPServer(const LocalHTTPServer &) = delete;
    LocalHTTPServer &operator=(const LocalHTTPServer &) = delete;

    // Register handlers here before start().
    httplib::Server &routes() { return *m_server; }
    void start();

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    Security m_security;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::jthread m_listener;
};

} // namespace zorva::testsupport
