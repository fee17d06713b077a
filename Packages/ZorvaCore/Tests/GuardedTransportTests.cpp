/*
 * Checks a URLSessionTransport that carries a connection guard, against a TLS server on the
 * loopback. The fixture starts the server, builds transports whose guard notes the addresses it is
 * asked about, and makes requests that reach the server through a pinned address. Two records then
 * show how far a request got: seen for addresses put to the guard, and requests for those the
 * server handled.
 */
#include "LocalHTTPServer.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// A session with a connection guard: https alone, no proxy, no redirect followed, every socket's
// address put to the guard, pinned addresses instead of name lookups, bodies cut at their limit.
namespace zorva::core {
namespace {
namespace guardedTransportTests {

using testsupport::LocalHTTPServer;

class GuardedTransportTest : public ::testing::Test {
protected:
    // Both routes count their requests, so a followed redirect would show as a second one.
    void SetUp() override {
        m_server.routes().Get("/page", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.set_content("0123456789", "text/plain");
        });
        m_server.routes().Get("/moved", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.set_redirect("/page", 302);
        });
        m_server.start();
    }

    // The guard keeps a pointer to the fixture, so the transport must not be used after it is
    // gone. Trusting the shared test certificate lets the TLS handshake with the local server
    // pass.
    URLSessionTransport guarded(bool allow) {
        auto configuration = URLSessionTransport::defaultConfiguration();
        configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
        configuration.connectionGuard =
            URLSessionConfiguration::ConnectionGuard{[this, allow](std::string_view address) {
                std::lock_guard lock(m_mutex);
                seen.emplace_back(address);
                return allow;
            }};
        return URLSessionTransport(configuration);
    }

    // The server under a name that only the pin leads to.
    URLRequest named(std::string_view path) {
        URLRequest request(*URL::parse(
            "https://www.example.com:" + std::to_string(m_server.port()) + std::string(path)));
        request.pinnedAddresses = {"127.0.0.1"};
        return request;
    }

    LocalHTTPServer m_server{LocalHTTPServer::Security::tls};
    // Atomic, because the server's handlers run on other threads than the test.
    std::atomic<int> requests = 0;
    std::mutex m_mutex;
    std::vector<std::string> seen;
};

TEST_F(GuardedTransportTest, ConnectsToThePinnedAddressOnlyWhenTheGuardAllowsIt) {
    auto allowing = guarded(true);
    const auto data = allowing.send(named("/page"), {});
    EXPECT_EQ(data.data, "0123456789");
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1"}));

    auto refusing = guarded(false);
    try {
        (void)refusing.send(named("/page"), {});
        ADD_FAILURE() << "connected";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::Code::cannotConnectToHost);
    }
    // Still the one from the allowed transfer: the refusal came before the server saw a request.
    EXPECT_EQ(requests, 1);
}

TEST_F(GuardedTransportTest, ReturnsARedirectInsteadOfFollowingIt) {
    auto transport = guarded(true);
    const auto data = transport.send(named("/moved"), {});
    EXPECT_EQ(data.response.statusCode(), 302);
    EXPECT_EQ(data.response.header("Location"), "/page");
    EXPECT_EQ(requests, 1);
}

TEST_F(GuardedTransportTest, RefusesPlainHTTP) {
    LocalHTTPServer plain;
    plain.routes().Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("plain", "text/plain");
    });
    plain.start();
    auto transport = guarded(true);
    EXPECT_THROW((void)transport.send(URLRequest(*URL::parse(plain.url("/"))), {}), URLError);
    // The guard was not asked, so the scheme is refused before a socket address comes up.
    EXPECT_TRUE(seen.empty());
}

TEST_F(GuardedTransportTest, IgnoresTheEnvironmentsProxy) {
    // Nothing listens on port 9 of the loopback; a transfer through this proxy would fail.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    // Created after the variables are set, so it had the chance to pick them up.
    auto transport = guarded(true);
    const auto data = transport.send(named("/page"), {});
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    EXPECT_EQ(data.data, "0123456789");
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1"}));
}

TEST_F(GuardedTransportTest, CutsALongBodyAtItsLimitWhenAsked) {
    auto transport = guarded(true);
    // Zero gives an empty body, four cuts it to 0123, and ten, the exact length, leaves it whole.
    // In none of these cases may send throw.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{4}, std::size_t{10}}) {
        auto request = named("/page");
        request.maximumBodyLength = limit;
        request.truncatesLongBody = true;
        const auto data = transport.send(request, {});
        EXPECT_EQ(data.data, std::string("0123456789").substr(0, limit)) << limit;
    }
}

} // namespace guardedTransportTests
} // namespace
} // namespace zorva::core
