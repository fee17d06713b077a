/*
 * Checks the scripted server through the real transport: a route with two replies is called three
 * times, then a path without a route once. It compares the bytes that arrive with the fixture, and
 * the recorded request with what was sent.
 */
#include "WireServer.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <gtest/gtest.h>

namespace zorva::testsupport {
namespace {
namespace wireServerTests {

using core::URL;
using core::URLRequest;

// The stand-in must hand fixtures over unchanged and see requests as the client wrote them,
// or adapter tests would prove nothing about the wire.
TEST(WireServer, ReplaysFixtureBytesAndRecordsTheRequest) {
    WireServer server;
    WireReply reply = WireReply::events(fixture("wire-sample.sse"));
    reply.headers = {{"x-request-id", "req-1"}};
    server.on("POST", "/v1/chat/completions", {reply, WireReply::json("{}", 500)});
    server.start();

    core::URLSessionTransport transport;
    URLRequest request(URL::parse(server.url("/v1/chat/completions?x=1")).value());
    request.httpMethod = "POST";
    request.setValue("Bearer k", "Authorization");
    request.httpBody = R"({"model":"m"})";
    const auto first = transport.send(request, {});
    EXPECT_EQ(first.data, fixture("wire-sample.sse"));
    // Asked for in another case than the server sent, since header names ignore case.
    EXPECT_EQ(first.response.header("X-Request-Id"), "req-1");
    EXPECT_EQ(transport.send(request, {}).response.statusCode(), 500);
    // The list has two replies, so the third request gets the second one again.
    EXPECT_EQ(transport.send(request, {}).response.statusCode(), 500);

    const auto received = server.received();
    // Taken before the unrouted request below, which would be recorded as a fourth.
    ASSERT_EQ(received.size(), 3U);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/v1/chat/completions");
    // Path and query are stored apart, without the '?'.
    EXPECT_EQ(received[0].query, "x=1");
    EXPECT_EQ(received[0].header("authorization"), "Bearer k");
    EXPECT_EQ(received[0].body, R"({"model":"m"})");

    URLRequest unknown(URL::parse(server.url("/elsewhere")).value());
    EXPECT_EQ(transport.send(unknown, {}).response.statusCode(), 404);
}

} // namespace wireServerTests
} // namespace
} // namespace zorva::testsupport
