/*
 * Tests the download transport in two ways: its flow window, redirect rule and address rule are
 * called directly with worked values, while whole transfers run against HTTP servers started
 * inside the test. In a transfer, a server handler picks its reply, often from the request's
 * target, and `open` returns once the response head is known. The body is then pulled chunk by
 * chunk, and the reader reports what it took through `consumed`, which is what lets a paused
 * transfer go on.
 */
#include "LocalHTTPServer.hpp"
#include "ScriptedHTTPServer.hpp"
#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Transport/FlowWindow.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

namespace zorva::local {
namespace {
namespace downloadTransportTests {

using testsupport::Gate;
using testsupport::LocalHTTPServer;
using testsupport::ScriptedHTTPServer;
using Reply = ScriptedHTTPServer::Reply;

// Asks for the plain encoding, so that body sizes and byte ranges count the file's own bytes. An
// address that does not parse throws here, at `value()`.
core::URLRequest get(const std::string &address) {
    core::URLRequest request(core::URL::parse(address).value());
    request.setValue("identity", "Accept-Encoding");
    return request;
}

// Reads to the normal end of the body. An error from the stream passes through to the caller, and
// the stalled-server test relies on that.
std::string drain(DownloadResponse &response) {
    std::string body;
    while (auto chunk = response.body.next()) {
        body += *chunk;
        // The callback may be unset. Where it is set, each chunk has to be reported, or a body
        // larger than the high-water mark would stay paused.
        if (response.consumed) {
            response.consumed(static_cast<std::int64_t>(chunk->size()));
        }
    }
    return body;
}

// The default configuration with the test certificate added as trusted, which the tests need to
// reach the TLS servers they start.
core::URLSessionConfiguration trustingTestCertificate() {
    auto configuration = URLSessionDownloadTransport::defaultConfiguration();
    configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
    return configuration;
}

TEST(DownloadFlowWindowTest, SuspendsAbove32MiBAndResumesBelow8MiBOnce) {
    core::FlowWindow window(URLSessionDownloadTransport::highWater,
                            URLSessionDownloadTransport::lowWater);
    // 33,554,432 is 32 times 1,048,576, exactly the high-water mark. `received` returns true only
    // on the call that takes the count above it, which is the next one.
    EXPECT_FALSE(window.received(33'554'432));
    EXPECT_FALSE(window.suspended()) << "exactly 32 MiB waiting does not suspend";
    EXPECT_TRUE(window.received(1));
    EXPECT_FALSE(window.received(1'000)) << "suspending is reported once";
    // 33,555,433 bytes are waiting by now. Taking all but 8,388,608 leaves exactly the low-water
    // mark, and the window resumes only below it.
    EXPECT_FALSE(window.consumed(33'554'433 + 1'000 - 8'388'608));
    EXPECT_TRUE(window.suspended()) << "8 MiB waiting still holds the body back";
    // Leaves 8,388,607 bytes, the first count below the mark, so this call alone reports the
    // resume.
    EXPECT_TRUE(window.consumed(1));
    EXPECT_FALSE(window.consumed(1));
    EXPECT_FALSE(window.suspended());
    // Reports far more than the 8,388,606 bytes still waiting; the count has to stop at zero.
    EXPECT_FALSE(window.consumed(100'000'000));
    EXPECT_EQ(window.buffered(), 0u) << "never below zero";
}

TEST(DownloadRedirectRuleTest, FollowsHttpsAndLocalPlainHttpOnlyFromALocalStart) {
    struct Case {
        std::string first;
        std::string target;
        bool follows;
    };
    const std::vector<Case> cases{
        {"https://hub.example/f", "https://cdn.example/f", true},
        {"https://hub.example/f", "http://cdn.example/f", false},
        {"https://hub.example/f", "http://192.168.1.5/f", false},
        {"https://hub.example/f", "http://printer.local/f", false},
        {"http://192.168.1.4/f", "http://192.168.1.5/f", true},
        {"http://192.168.1.4/f", "http://box.local/f", true},
        {"http://box.local/f", "http://127.0.0.1:8080/f", true},
        {"http://box.local/f", "http://cdn.example/f", false},
        {"http://box.local/f", "ftp://192.168.1.5/f", false},
        {"http://box.local/f", "https://cdn.example/f", true},
    };
    for (const auto &c : cases) {
        // An empty result means the redirect is not followed.
        const auto followed = URLSessionDownloadTransport::redirect(get(c.first), get(c.target));
        EXPECT_EQ(followed.has_value(), c.follows) << c.first << " -> " << c.target;
    }
}

TEST(DownloadRedirectRuleTest, KeepsTheRangeAndSendsAuthorizationOnlyToTheFirstHost) {
    core::URLRequest first = get("https://hub.example/f");
    first.setValue("bytes=100-", "Range");
    first.setValue("Bearer secret", "Authorization");
    // The proposed request carries headers that must not survive as they are: a token meant for
    // another host and a different encoding. The range is absent here, so it can only come from
    // the first request.
    core::URLRequest proposed = get("https://cdn.example/f");
    proposed.setValue("Bearer secret", "Authorization");
    proposed.setValue("gzip", "Accept-Encoding");
    const auto other = URLSessionDownloadTransport::redirect(first, proposed).value();
    EXPECT_EQ(other.value("Range"), "bytes=100-");
    EXPECT_EQ(other.value("Accept-Encoding"), "identity");
    EXPECT_EQ(other.value("Authorization"), std::nullopt);
    // Back on the first host with another path: the token goes along again, so the host decides
    // and not the whole URL.
    proposed.url = core::URL::parse("https://hub.example/other").value();
    const auto same = URLSessionDownloadTransport::redirect(first, proposed).value();
    EXPECT_EQ(same.value("Authorization"), "Bearer secret");
    EXPECT_EQ(same.value("Range"), "bytes=100-");
}

TEST(DownloadAddressRuleTest, OnlyPublicAddressesArePublic) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"127.0.0.1", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.32.0.1", true},
        {"192.168.0.1", false},
        {"169.254.1.1", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"2606:4700::1111", true},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::10.0.0.1", false},
        {"ff02::1", false},
    };
    for (const auto &[text, expected] : cases) {
        // Large enough and suitably aligned for both address families; zeroing it leaves the port
        // and scope at 0.
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (text.find(':') == std::string::npos) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
            v4->sin_family = AF_INET;
            // A mistyped entry ends the test here; otherwise the all-zero address would be judged
            // in its place.
            ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
            length = sizeof(sockaddr_in);
        } else {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
            length = sizeof(sockaddr_in6);
        }
        EXPECT_EQ(URLSessionDownloadTransport::isPublicAddress(
                      reinterpret_cast<const sockaddr *>(&storage), length),
                  expected)
            << text;
    }
}

// An error status is an ordinary response: `open` does not throw for 404 or 416, and the 404's
// body can be read like that of a success.
TEST(URLSessionDownloadTransportTest, EveryStatusArrivesAsDataWithLowerCaseHeaders) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request &request) {
        if (request.target == "/missing") {
            return Reply{404, {}, "no such file"};
        }
        return Reply{416,
                     {{"Content-Range", "bytes */10"}, {"X-Twice", "first"}, {"x-twice", "second"}},
                     ""};
    });
    URLSessionDownloadTransport transport;
    auto missing = transport.open(get(server.url("/missing")), {});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(drain(missing), "no such file");
    auto unsatisfiable = transport.open(get(server.url("/range")), {});
    EXPECT_EQ(unsatisfiable.status, 416);
    ASSERT_NE(unsatisfiable.header("content-range"), nullptr);
    EXPECT_EQ(*unsatisfiable.header("content-range"), "bytes */10");
    // The map holds lower-case names only, so a lookup with the server's own spelling finds
    // nothing.
    EXPECT_EQ(unsatisfiable.headers.count("Content-Range"), 0u);
}

// "X-Twice" and "x-twice" become the same key. The earlier entry keeps it, so "second" is dropped,
// and "B" is stored as "b".
TEST(DownloadResponseTest, NamesAreLowerCasedAndTheFirstOfACollisionWins) {
    const DownloadResponse response(200, {{"X-Twice", "first"}, {"x-twice", "second"}, {"B", "b"}},
                                    {});
    EXPECT_EQ(response.headers, (DownloadResponse::Headers{{"x-twice", "first"}, {"b", "b"}}));
}

TEST(URLSessionDownloadTransportTest, BodiesArriveUndecodedAndAsked) {
    // Starts with the two bytes that mark gzip data, but no valid stream follows. A client that
    // acted on the Content-Encoding header could not return these bytes unchanged.
    const std::string notReallyGzip = "\x1f\x8b not a gzip stream";
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request &) {
        return Reply{200, {{"Content-Encoding", "gzip"}}, notReallyGzip};
    });
    URLSessionDownloadTransport transport;
    auto response = transport.open(get(server.url("/w")), {});
    EXPECT_EQ(drain(response), notReallyGzip);
    ASSERT_EQ(server.requests().size(), 1u);
    // Checked on the server's side, so it covers what was really sent and not just what the
    // request object held.
    EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "identity");
}

TEST(URLSessionDownloadTransportTest, ASlowConsumerHoldsTheBodyBackAndGetsAllOfIt) {
    // 48 MiB is 16 MiB more than the high-water mark, so the transfer has to pause while data is
    // still to come.
    std::string large(48u << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The values repeat only after 32,768 bytes, so a piece shifted by any other distance
        // shows up in the comparison even when the total length is right.
        large[i] = static_cast<char>((i * 131) >> 7);
    }
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request &) {
        return Reply{200, {}, large};
    });
    URLSessionDownloadTransport transport;
    auto response = transport.open(get(server.url("/large")), {});
    std::string body;
    // Take more than the high-water mark without reporting any of it: the transfer pauses.
    while (body.size() <= URLSessionDownloadTransport::highWater) {
        auto chunk = response.body.next();
        ASSERT_TRUE(chunk);
        body += *chunk;
    }
    // Reporting it lets the transfer go on to the end.
    response.consumed(static_cast<std::int64_t>(body.size()));
    // `drain` reports only the chunks it reads itself; the bytes taken before it were reported in
    // one sum above and must not be counted twice.
    body += drain(response);
    EXPECT_EQ(body.size(), large.size());
    // Compared as a bool, so that a mismatch does not print two 48 MiB strings.
    EXPECT_TRUE(body == large);
}

TEST(URLSessionDownloadTransportTest, FailuresBeforeTheHeadThrowAndAfterItEndTheBody) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request &request) {
        if (request.target == "/ssh") {
            Reply reply;
            reply.raw = "SSH-2.0-OpenSSH_9.2\r\n";
            return reply;
        }
        if (request.target == "/nothing") {
            Reply reply;
            // Setting this to an empty string is not the same as leaving it alone: the reply then
            // has no status line at all.
            reply.raw = "";
            return reply;
        }
        Reply reply{200, {}, std::string(1000, 'x')};
        // The body is 1,000 bytes long, but the connection ends after 400 of them.
        reply.cutAfter = 400;
        return reply;
    });
    URLSessionDownloadTransport transport;
    // A peer that answers with something other than HTTP gets its own exception type, apart from a
    // connection that closes without any answer.
    EXPECT_THROW((void)transport.open(get(server.url("/ssh")), {}), NotHTTPResponse);
    EXPECT_THROW((void)transport.open(get(server.url("/nothing")), {}), core::URLError);
    auto cut = transport.open(get(server.url("/cut")), {});
    EXPECT_EQ(cut.status, 200);
    std::size_t received = 0;
    // The bytes that came before the break are still delivered, and only then does `next` throw.
    // An empty result would mean a complete body, so getting one here is the failure.
    try {
        while (auto chunk = cut.body.next()) {
            received += chunk->size();
        }
        ADD_FAILURE() << "a body cut short ended normally";
    } catch (const core::URLError &error) {
        EXPECT_EQ(error.code(), core::URLError::Code::networkConnectionLost);
    }
    EXPECT_EQ(received, 400u);
}

TEST(URLSessionDownloadTransportTest, AStalledServerTimesOutAndAStopEndsTheWait) {
    Gate arrived;
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request &request) {
        Reply reply{200, {}, std::string(100, 'x')};
        reply.stall = true;
        if (request.target == "/silent") {
            reply.raw = "";
            // Tells the stopper thread that the request has reached the server.
            arrived.open();
        } else {
            reply.cutAfter = 10;
        }
        return reply;
    });
    auto configuration = URLSessionDownloadTransport::defaultConfiguration();
    // In seconds; it keeps the wait for the stalled body short.
    configuration.timeoutIntervalForRequest = 0.3;
    URLSessionDownloadTransport transport(configuration);
    auto stalled = transport.open(get(server.url("/stall")), {});
    // The head and ten bytes do arrive, so `open` succeeds and the timeout surfaces while the body
    // is being read.
    EXPECT_THROW(drain(stalled), std::exception);

    std::stop_source stop;
    std::jthread stopper([&] {
        // Waiting for the gate puts the stop after the request's arrival, so the test covers a
        // wait that is interrupted and not a token that was stopped beforehand.
        arrived.wait();
        stop.request_stop();
    });
    // Uses the default configuration, since the 0.3 second limit above could end the wait before
    // the stop does.
    URLSessionDownloadTransport patient;
    EXPECT_THROW((void)patient.open(get(server.url("/silent")), stop.get_token()),
                 core::CancellationError);
}

TEST(URLSessionDownloadTransportTest, RedirectsReachASecondHostOverHttpsWithTheRange) {
    LocalHTTPServer cdn(LocalHTTPServer::Security::tls);
    std::vector<std::pair<std::string, std::string>> seen;
    // The handler fills `seen` on a server thread while the test reads it on its own.
    std::mutex seenMutex;
    cdn.routes().Get("/blob", [&](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard lock(seenMutex);
        for (const auto &[name, value] : request.headers) {
            seen.emplace_back(name, value);
        }
        // The server answers the range itself: 206 with "bytes 5-9/10".
        response.set_content("0123456789", "application/octet-stream");
    });
    cdn.start();
    const std::string target = "https://cdn.test:" + std::to_string(cdn.port()) + "/blob";
    ScriptedHTTPServer hub([&](const ScriptedHTTPServer::Request &request) {
        if (request.target == "/plain") {
            return Reply{302, {{"Location", "http://cdn.test:1/blob"}}, ""};
        }
        return Reply{302, {{"Location", target}}, ""};
    });
    URLSessionDownloadTransport transport(
        trustingTestCertificate(),
        {{"cdn.test:" + std::to_string(cdn.port()) + ":127.0.0.1"}, false});
    core::URLRequest request = get(hub.url("/resolve/w.bin"));
    // Of the ten bytes 0 to 9, an open range from 5 covers five, "56789", reported as 5-9/10.
    request.setValue("bytes=5-", "Range");
    request.setValue("Bearer secret", "Authorization");
    auto response = transport.open(request, {});
    EXPECT_EQ(response.status, 206);
    ASSERT_NE(response.header("content-range"), nullptr);
    EXPECT_EQ(*response.header("content-range"), "bytes 5-9/10");
    EXPECT_EQ(drain(response), "56789");
    // Held until the test ends. That is fine for the last request because the hub alone answers
    // it; one that reached /blob would block in the handler.
    std::lock_guard lock(seenMutex);
    const auto field = [&](const std::string &name) -> std::optional<std::string> {
        for (const auto &[key, value] : seen) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    };
    EXPECT_EQ(field("Range"), "bytes=5-");
    EXPECT_EQ(field("Accept-Encoding"), "identity");
    EXPECT_EQ(field("Authorization"), std::nullopt);

    // A redirect that is not followed comes back as the response itself, with no exception.
    auto refused = transport.open(get(hub.url("/plain")), {});
    EXPECT_EQ(refused.status, 302) << "plain http to a public name is not followed";
}

TEST(URLSessionDownloadTransportTest, APublicStartNeverReachesThisComputer) {
    LocalHTTPServer hub(LocalHTTPServer::Security::tls);
    int requests = 0;
    hub.routes().Get("/w", [&](const httplib::Request &, httplib::Response &response) {
        ++requests;
        response.status = 302;
        response.set_header("Location", "http://127.0.0.1:9/w");
    });
    hub.start();
    const std::string mapping = "hub.test:" + std::to_string(hub.port()) + ":127.0.0.1";
    const std::string address = "https://hub.test:" + std::to_string(hub.port()) + "/w";

    URLSessionDownloadTransport guarded(trustingTestCertificate(), {{mapping}, false});
    // The name looks public but maps to 127.0.0.1. The address is refused before a request goes
    // out, so the handler's count stays at 0.
    EXPECT_THROW((void)guarded.open(get(address), {}), BlockedAddress);
    EXPECT_EQ(requests, 0);

    // With loopback allowed for the test, the public start gets through, but its plain-http
    // redirect into this computer is handed back, not followed.
    URLSessionDownloadTransport allowed(trustingTestCertificate(), {{mapping}, true});
    auto response = allowed.open(get(address), {});
    EXPECT_EQ(response.status, 302);
    // Only the second transport reached the handler, and it did so once.
    EXPECT_EQ(requests, 1);
}

} // namespace downloadTransportTests
} // namespace
} // namespace zorva::local
