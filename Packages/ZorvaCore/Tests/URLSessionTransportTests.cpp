/*
 * Exercises the transport end to end over real local connections: handlers on a test server
 * produce exact byte sequences, pauses and failures, and the tests check what send and stream make
 * of them. Routes are registered before the server starts, and URLs are built from it afterwards,
 * when its port is known. send gives a whole body with its response; stream gives the response
 * head and a sequence of lines, which drain empties into the lines received and the error that
 * ended them, if there was one. Errors thrown by a call itself go through failureOf. Where order
 * matters, gates let handlers and test bodies wait for each other, and teardown opens them so that
 * no handler stays blocked.
 */
#include "LocalHTTPServer.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

// Every test talks to a server it starts itself on 127.0.0.1.

namespace zorva::core {
namespace {
namespace uRLSessionTransportTests {

using testsupport::Gate;
using testsupport::LocalHTTPServer;
using namespace std::chrono_literals;

const std::string connectionLost = "The connection was lost while the answer was arriving.";

// The url must parse, since the parse result is unwrapped directly. Tests that need another
// method, body, bound or timeout change the returned request before sending it.
URLRequest get(const std::string &url) {
    return URLRequest(URL::parse(url).value());
}

// Keeps lines and error side by side because a stream can deliver lines and still fail afterwards.
// An absent error means that the stream ended normally.
struct Drained {
    std::vector<std::string> lines;
    std::optional<ZorvaError> error;
};

// Blocks until the stream ends or fails. It takes the stream by reference, so a test can read the
// first line with next() and leave the rest to this function. Lines read before a ZorvaError are
// kept; other exceptions pass through to the test.
Drained drain(AsyncStream<std::string> &lines) {
    Drained out;
    try {
        // The condition tests whether a line is present, not whether it has text, so an empty line
        // is collected and does not end the loop.
        while (auto line = lines.next()) {
            out.lines.push_back(std::move(*line));
        }
    } catch (const ZorvaError &error) {
        out.error = error;
    }
    return out;
}

// Runs the body and gives the ZorvaError it throws (absent when it throws none).
template <class Body>
std::optional<ZorvaError> failureOf(Body &&body) {
    try {
        body();
    } catch (const ZorvaError &error) {
        return error;
    }
    return std::nullopt;
}

// Passes on the sink's verdict. Handlers with long bodies use a false result as the sign that the
// client has gone and that they should stop.
bool write(httplib::DataSink &sink, std::string_view bytes) {
    return sink.write(bytes.data(), bytes.size());
}

class URLSessionTransportTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a handler still waiting at a gate can finish
    // before the server is torn down, also when an ASSERT left the test early. Some tests have
    // already opened a gate by then, so opening one twice has to be harmless.
    void TearDown() override {
        for (auto &gate : gates) {
            gate.open();
        }
    }

    // Declared first so that handlers waiting on them outlive the server.
    std::array<Gate, 3> gates;
    LocalHTTPServer server;
    // Members are destroyed in reverse order, so this goes before the server it talks to. Tests
    // that need other settings build their own transport beside it.
    URLSessionTransport transport;
};

// An HTTP error status is an answer, not a failure: 404 and 500 must come back with headers and
// body just as 200 does, and neither call may throw.
TEST_F(URLSessionTransportTest, ReturnsAResponseOfAnyStatus) {
    server.routes().Get(
        R"(/status/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Reply", "yes");
            // Mixes a CRLF with a last line that has no terminator. send must return these bytes
            // unchanged, while stream must strip the CRLF and still deliver "line two".
            response.set_content("line one\r\nline two", "application/octet-stream");
        });
    server.start();

    for (const int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        const auto url = server.url("/status/" + std::to_string(status));
        const auto [body, response] = transport.send(get(url), {});
        EXPECT_EQ(response.statusCode(), status);
        // The server set "X-Reply", so this also checks that header lookup ignores case.
        EXPECT_EQ(response.header("x-reply"), "yes");
        EXPECT_EQ(response.url()->string(), url);
        EXPECT_EQ(body, "line one\r\nline two");

        auto [head, lines] = transport.stream(get(url), {});
        EXPECT_EQ(head.statusCode(), status);
        const auto drained = drain(lines);
        EXPECT_EQ(drained.lines, (std::vector<std::string>{"line one", "line two"}));
        EXPECT_FALSE(drained.error);
    }
}

// No bytes must mean no lines at all, not one empty line. The three paths reach that state
// differently: a 200 with an empty body, a 204, and a chunked body that ends without data.
TEST_F(URLSessionTransportTest, AnEmptyBodyGivesNoLinesAndEndsNormally) {
    server.routes().Get(R"(/empty/(\d+))",
                        [](const httplib::Request &request, httplib::Response &response) {
                            response.status = std::stoi(request.matches[1]);
                            response.set_content("", "text/event-stream");
                        });
    server.routes().Get("/empty-chunked",
                        [](const httplib::Request &, httplib::Response &response) {
                            response.set_chunked_content_provider(
                                "text/event-stream", [](std::size_t, httplib::DataSink &sink) {
                                    // Ends the chunked body without a single write, so the client
                                    // sees only the end of the body.
                                    sink.done();
                                    return true;
                                });
                        });
    server.start();

    for (const std::string path : {"/empty/200", "/empty/204", "/empty-chunked"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(transport.send(get(server.url(path)), {}).data, "");
        auto [response, lines] = transport.stream(get(server.url(path)), {});
        const auto drained = drain(lines);
        EXPECT_TRUE(drained.lines.empty());
        EXPECT_FALSE(drained.error);
    }
}

// Proves that lines are handed over while the response is still open, and that line breaks and
// characters split between reads are put together again.
TEST_F(URLSessionTransportTest, DeliversLinesAsTheBytesArrive) {
    std::atomic<bool> releasedByClient = false;
    server.routes().Get("/events", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("text/event-stream",
                                              [&](std::size_t, httplib::DataSink &sink) {
                                                  write(sink, "data: one\n\n");
                                                  // Here the server waits for the client, which opens
                                                  // the gate only after reading the first line. A
                                                  // transport that held lines back until the end of
                                                  // the body would leave both sides waiting, and the
                                                  // recorded result would not be true.
                                                  releasedByClient = gates[0].wait();
                                                  // A line and a character cut across writes, with
                                                  // pauses between them.
                                                  write(sink, "data: caf\xC3");
                                                  // The pause makes it likely that the client reads
                                                  // the lone byte C3 by itself, so its decoder has to
                                                  // keep that byte until the rest of the character
                                                  // arrives.
                                                  std::this_thread::sleep_for(20ms);
                                                  // A9 completes the two-byte character begun before.
                                                  // FF can never occur in UTF-8 and is expected back
                                                  // as the replacement character EF BF BD. The closing
                                                  // CR is cut off from its LF on purpose.
                                                  write(sink, "\xA9 \xFF\r");
                                                  std::this_thread::sleep_for(20ms);
                                                  write(sink, "\n\n: done");
                                                  sink.done();
                                                  return true;
                                              });
    });
    server.start();

    auto [response, lines] = transport.stream(get(server.url("/events")), {});
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.header("Content-Type"), "text/event-stream");
    // The server holds the rest of the body until this first line has been read.
    EXPECT_EQ(lines.next(), "data: one");
    gates[0].open();
    const auto drained = drain(lines);
    // The first "" is the second newline of "data: one\n\n", as next() has already taken the line
    // before it. The CR and the LF of the following write count as one break, so they end the
    // "caf" line once; the next LF gives the second "". ": done" has no terminator and is
    // delivered because the body ended normally.
    EXPECT_EQ(drained.lines,
              (std::vector<std::string>{"", "data: caf\xC3\xA9 \xEF\xBF\xBD", "", ": done"}));
    EXPECT_FALSE(drained.error);
    EXPECT_TRUE(releasedByClient);
}

// Pins the limit from both sides: a line of 8,000,000 bytes passes, one of 8,000,001 ends the
// stream with an error. The newline that closes the line does not count.
TEST_F(URLSessionTransportTest, EndsTheStreamAtALineOfMoreThanEightMillionBytes) {
    server.routes().Get(
        R"(/long/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            const auto length = std::stoul(request.matches[1]);
            response.set_chunked_content_provider(
                "application/octet-stream", [length](std::size_t, httplib::DataSink &sink) {
                    const std::string piece(1'000'000, 'x');
                    // Stays true as long as the client keeps reading. Once a write fails, the loop
                    // and the closing writes are skipped.
                    bool open = write(sink, "first\n");
                    for (std::size_t sent = 0; open && sent < length; sent += piece.size()) {
                        // Only the last piece is shortened. For 8,000,001 bytes, eight full pieces
                        // bring sent to 8,000,000 and the ninth write carries 1 byte. The loop
                        // condition keeps sent below length, so the subtraction cannot wrap
                        // around.
                        open = write(sink, std::string_view(piece).substr(0, length - sent));
                    }
                    if (open && write(sink, "\nlast\n")) {
                        sink.done();
                    }
                    return open;
                });
        });
    server.start();

    {
        auto [response, lines] = transport.stream(get(server.url("/long/8000000")), {});
        const auto drained = drain(lines);
        // Has to be an ASSERT, because the next checks index into the vector.
        ASSERT_EQ(drained.lines.size(), 3u);
        EXPECT_EQ(drained.lines[1], std::string(8'000'000, 'x'));
        EXPECT_EQ(drained.lines[2], "last");
        EXPECT_FALSE(drained.error);
    }
    {
        auto [response, lines] = transport.stream(get(server.url("/long/8000001")), {});
        const auto drained = drain(lines);
        // The line completed before the long one is still delivered. Nothing of the long line
        // comes out, not even a shortened part, and "last" is never reached.
        EXPECT_EQ(drained.lines, std::vector<std::string>{"first"});
        ASSERT_TRUE(drained.error);
        EXPECT_EQ(*drained.error,
                  ZorvaError::protocolViolation("A single stream line exceeded 8 MB."));
    }
}

// The bound is inclusive and belongs to the single request: 100,000 bytes pass, 100,001 fail. The
// body is sent in chunks without a declared length, so the transport can only find the excess by
// counting what arrives.
TEST_F(URLSessionTransportTest, AWholeBodyPastTheRequestsBoundFails) {
    server.routes().Get(
        R"(/sized/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            const auto length = std::stoul(request.matches[1]);
            response.set_chunked_content_provider(
                "application/json", [length](std::size_t, httplib::DataSink &sink) {
                    const std::string piece(1000, 'x');
                    bool open = true;
                    for (std::size_t sent = 0; open && sent < length; sent += piece.size()) {
                        // Sends 1,000 bytes at a time and shortens the last piece: 100,001 bytes
                        // go out as 100 full pieces and one of a single byte.
                        open = write(sink, std::string_view(piece).substr(0, length - sent));
                    }
                    if (open) {
                        sink.done();
                    }
                    return open;
                });
        });
    server.start();

    auto bounded = [&](std::size_t length) {
        auto request = get(server.url("/sized/" + std::to_string(length)));
        request.maximumBodyLength = 100'000;
        return request;
    };
    EXPECT_EQ(transport.send(bounded(100'000), {}).data.size(), 100'000u);
    const auto error = failureOf([&] { (void)transport.send(bounded(100'001), {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ZorvaError::protocolViolation(
                          "The response body exceeded 100000 bytes, the most this request reads."));
    // Uses the same transport without setting a bound. A body three times as long arrives whole,
    // so the earlier bound did not stick to the transport.
    EXPECT_EQ(transport.send(get(server.url("/sized/300000")), {}).data.size(), 300'000u);
}

// A body that breaks off must not pass for a complete one. The unfinished "thr" is withheld,
// unlike an unterminated last line of a body that ended properly, and the error follows the two
// complete lines.
TEST_F(URLSessionTransportTest, AServerThatStopsMidBodyEndsTheStreamWithTheLinesSoFar) {
    const std::string partial = "one\ntwo\nthr";
    server.routes().Get("/cut/length", [&](const httplib::Request &, httplib::Response &response) {
        // Announces 1000 bytes but sends 11, so the client can tell from the length that the body
        // is incomplete.
        response.set_content_provider(1000, "application/octet-stream",
                                      [&](std::size_t, std::size_t, httplib::DataSink &sink) {
                                          write(sink, partial);
                                          return false; // closes the connection
                                      });
    });
    server.routes().Get("/cut/chunked", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](std::size_t, httplib::DataSink &sink) {
                                                  write(sink, partial);
                                                  // Returning without done() leaves out the final
                                                  // chunk. That is the only sign of a cut here, since
                                                  // a chunked body has no length to compare with.
                                                  return false;
                                              });
    });
    server.start();

    for (const std::string path : {"/cut/length", "/cut/chunked"}) {
        SCOPED_TRACE(path);
        auto [response, lines] = transport.stream(get(server.url(path)), {});
        const auto drained = drain(lines);
        EXPECT_EQ(drained.lines, (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(drained.error, ZorvaError::network(connectionLost));

        // send has no way to hand over part of a body, so the same cut makes the whole call fail.
        EXPECT_EQ(failureOf([&] { (void)transport.send(get(server.url(path)), {}); }),
                  ZorvaError::network(connectionLost));
    }
}

// A redirect is followed only if scheme, host and port stay the same. One that leads elsewhere is
// not an error: the caller gets the redirect response itself, with its status and location.
TEST_F(URLSessionTransportTest, FollowsRedirectsOnlyWithinTheSameOrigin) {
    LocalHTTPServer other;
    std::atomic<int> otherHits = 0;
    other.routes().Get("/final", [&](const httplib::Request &, httplib::Response &response) {
        ++otherHits;
        response.set_content("other", "text/plain");
    });
    other.start();

    // Repeats the method and body it received, which shows whether a redirected POST stayed a POST
    // or became a GET without a body.
    const auto final = [](const httplib::Request &request, httplib::Response &response) {
        response.set_content("final:" + request.method + ":" + request.body, "text/plain");
    };
    auto &routes = server.routes();
    routes.Get("/final", final);
    routes.Post("/final", final);
    // Where each redirect points; the port-dependent targets are known once the server runs.
    std::mutex locationsMutex;
    // The handlers look up their target here for each request, so routes can be registered before
    // the server runs and the targets filled in later. The mutex is needed because handlers run on
    // the server's threads.
    std::map<std::string, std::string> locations;
    const auto redirect = [&](const std::string &path, std::string location, int status) {
        {
            std::lock_guard lock(locationsMutex);
            locations[path] = std::move(location);
        }
        // path and status are parameters of the enclosing lambda and are gone when a request
        // arrives, so they are captured by value. The map and its mutex live as long as the test
        // body and are captured by reference.
        const auto handler = [&, path, status](const httplib::Request &,
                                               httplib::Response &response) {
            std::lock_guard lock(locationsMutex);
            response.set_redirect(locations[path], status);
        };
        routes.Get(path, handler);
        routes.Post(path, handler);
    };
    redirect("/relative", "/final", 302);
    // The empty targets here and below contain a port, so they are filled in after the server has
    // started.
    redirect("/absolute", "", 301);
    redirect("/temporary", "/final", 307);
    redirect("/see-other", "/final", 303);
    redirect("/other-host", "", 302);
    redirect("/other-port", "", 302);
    redirect("/loop", "/loop", 302);
    server.start();
    {
        std::lock_guard lock(locationsMutex);
        locations["/absolute"] = server.url("/final");
        // Leads to the same port under another host name. The comparison is by name, so
        // "localhost" counts as a different origin from the address in the original URL.
        locations["/other-host"] = "http://localhost:" + std::to_string(server.port()) + "/final";
        // Here the host is the same and only the port differs, which is enough to make it another
        // origin.
        locations["/other-port"] = other.url("/final");
    }

    // finalPath is the path the response's URL must report after redirects. body is compared only
    // when status is 200; a refused redirect is checked for its location header instead.
    struct Case {
        std::string path;
        std::string method;
        int status;
        std::string body;
        std::string finalPath;
    };
    // The POST rows cover the method rules: 307 repeats the POST with its body, giving
    // "final:POST:hello", while 302 and 303 turn it into a GET without a body, giving
    // "final:GET:".
    const std::vector<Case> cases{
        {"/relative", "GET", 200, "final:GET:", "/final"},
        {"/absolute", "GET", 200, "final:GET:", "/final"},
        {"/temporary", "POST", 200, "final:POST:hello", "/final"},
        {"/relative", "POST", 200, "final:GET:", "/final"},
        {"/see-other", "POST", 200, "final:GET:", "/final"},
        {"/other-host", "GET", 302, "", "/other-host"},
        {"/other-port", "GET", 302, "", "/other-port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto request = get(server.url(c.path));
        request.httpMethod = c.method;
        if (c.method == "POST") {
            request.httpBody = "hello";
            request.setValue("text/plain", "Content-Type");
        }
        const auto [body, response] = transport.send(request, {});
        EXPECT_EQ(response.statusCode(), c.status);
        EXPECT_EQ(response.url()->string(), server.url(c.finalPath));
        if (c.status == 200) {
            EXPECT_EQ(body, c.body);
        } else {
            EXPECT_TRUE(response.header("location"));
        }
    }
    // Checks from the other server's side that no request was sent there, which the returned 302
    // alone would not prove.
    EXPECT_EQ(otherHits, 0);

    // The loop stays within one origin, so only the limit on the number of redirects can end it.
    EXPECT_EQ(failureOf([&] { (void)transport.send(get(server.url("/loop")), {}); }),
              ZorvaError::network("There were too many redirects."));
}

TEST_F(URLSessionTransportTest, SpeaksTLSAndNeverRedirectsFromHTTPSToHTTP) {
    server.routes().Get("/final", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("plain", "text/plain");
    });
    server.start();

    LocalHTTPServer secure(LocalHTTPServer::Security::tls);
    secure.routes().Get("/hello", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("secure", "text/plain");
    });
    secure.routes().Get("/same", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/hello", 302);
    });
    const std::string downgrade = server.url("/final");
    secure.routes().Get("/downgrade", [&](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(downgrade, 302);
    });
    secure.start();

    auto configuration = URLSessionTransport::defaultConfiguration();
    // Only this transport is told to accept the test certificate. The fixture's transport keeps
    // the default settings and serves as the counterpart at the end.
    configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
    URLSessionTransport trusting(configuration);

    // A redirect from HTTPS to HTTPS on the same server is followed, so the refusal below is not a
    // general ban on redirects over TLS.
    const auto [hello, helloResponse] = trusting.send(get(secure.url("/same")), {});
    EXPECT_EQ(helloResponse.statusCode(), 200);
    EXPECT_EQ(hello, "secure");

    // The plain server is running and would answer "plain", so the 302 shows that the transport
    // chose not to go there.
    const auto [body, refused] = trusting.send(get(secure.url("/downgrade")), {});
    EXPECT_EQ(refused.statusCode(), 302);
    EXPECT_EQ(refused.header("location"), downgrade);

    // The system's authorities do not know the test certificate.
    EXPECT_EQ(failureOf([&] { (void)transport.send(get(secure.url("/hello")), {}); }),
              ZorvaError::network("A secure connection to the server could not be established."));
}

// Letting go of the line sequence must end the transfer itself, not just the reading. The server
// notices when one of its repeated writes fails.
TEST_F(URLSessionTransportTest, DroppingTheStreamClosesTheConnection) {
    std::atomic<bool> clientWentAway = false;
    server.routes().Get("/endless", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("text/event-stream",
                                              [&](std::size_t, httplib::DataSink &sink) {
                                                  write(sink, "data: first\n\n");
                                                  // The loop is bounded so that the handler ends even
                                                  // if the client never disconnects; clientWentAway
                                                  // then stays false and the test fails.
                                                  for (int i = 0; i < 2'000; ++i) { // at most 20 s
                                                      std::this_thread::sleep_for(10ms);
                                                      if (!write(sink, ": keep-alive\n")) {
                                                          // Set before the gate opens, so the test body, which
                                                          // waits at that gate, finds the flag already in
                                                          // place.
                                                          clientWentAway = true;
                                                          gates[0].open();
                                                          return false;
                                                      }
                                                  }
                                                  sink.done();
                                                  return true;
                                              });
    });
    server.start();

    {
        // The inner scope ends the life of lines after one line has been read, while the server is
        // still sending.
        auto [response, lines] = transport.stream(get(server.url("/endless")), {});
        EXPECT_EQ(lines.next(), "data: first");
    }
    EXPECT_TRUE(gates[0].wait());
    EXPECT_TRUE(clientWentAway);
}

// A stop request must end a call that is still waiting for the response head. For stream this
// means that the call itself throws, since there is no line sequence yet.
TEST_F(URLSessionTransportTest, StoppingTheCallerCancelsTheRequest) {
    server.routes().Get("/hold", [&](const httplib::Request &, httplib::Response &response) {
        // Reports that the request has arrived, so the stop hits one in flight. The second gate is
        // opened only at teardown, which keeps "late" from arriving first.
        gates[0].open();
        gates[1].wait();
        response.set_content("late", "text/plain");
    });
    server.start();

    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "stream" : "send");
        std::stop_source stop;
        // Declared after the stop source, so the thread is joined before the source is destroyed
        // at the end of each pass.
        std::jthread stopper([&] {
            gates[0].wait();
            stop.request_stop();
        });
        const auto error = failureOf([&] {
            if (streaming) {
                (void)transport.stream(get(server.url("/hold")), stop.get_token());
            } else {
                (void)transport.send(get(server.url("/hold")), stop.get_token());
            }
        });
        EXPECT_EQ(error, ZorvaError::cancelled());
    }
}

// The last copy of a transport going away ends what is still in flight: a send waiting for its
// body and a stream between two lines both end as cancelled, and neither hangs. The server
// holds both answers until the test ends (or 20 s, which then fails the test instead).
TEST_F(URLSessionTransportTest, DestroyingTheTransportCancelsWhatIsInFlight) {
    server.routes().Get("/hold-head", [&](const httplib::Request &, httplib::Response &response) {
        gates[0].open();
        gates[2].wait();
        response.set_content("late", "text/plain");
    });
    server.routes().Get("/hold-body", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("text/event-stream",
                                              [&](std::size_t, httplib::DataSink &sink) {
                                                  write(sink, "data: one\n");
                                                  gates[2].wait();
                                                  write(sink, "data: late\n");
                                                  sink.done();
                                                  return true;
                                              });
    });
    server.start();

    // Held by pointer so that the test can choose the moment of destruction while the send and the
    // stream are both still open.
    auto doomed = std::make_unique<URLSessionTransport>();
    std::optional<ZorvaError> sendFailure;
    // The reference is taken on the test's thread when the lambda is created, so the sender never
    // reads the pointer that reset() changes.
    std::jthread sender([&, &session = *doomed] {
        sendFailure = failureOf([&] { (void)session.send(get(server.url("/hold-head")), {}); });
    });
    auto [response, lines] = doomed->stream(get(server.url("/hold-body")), {});
    EXPECT_EQ(lines.next(), "data: one");
    ASSERT_TRUE(gates[0].wait()); // the send is at the server
    doomed.reset();
    // Joining first makes sure that sendFailure has been written before it is read.
    sender.join();
    EXPECT_EQ(sendFailure, ZorvaError::cancelled());
    // The line sequence outlives its transport. "data: one" was taken earlier and "data: late" is
    // still held back, so only the cancellation is left to read.
    const auto drained = drain(lines);
    EXPECT_TRUE(drained.lines.empty());
    EXPECT_EQ(drained.error, ZorvaError::cancelled());
}

// Covers two separate clocks: one for the time without any data, and one for the request as a
// whole, however steadily data arrives.
TEST_F(URLSessionTransportTest, TimesOutWithoutDataAndAfterTheWholeRequestTime) {
    server.routes().Get("/stall-head", [&](const httplib::Request &, httplib::Response &response) {
        gates[0].wait();
        response.set_content("late", "text/plain");
    });
    server.routes().Get("/stall-body", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("text/event-stream",
                                              [&](std::size_t, httplib::DataSink &sink) {
                                                  write(sink, "data: one\n");
                                                  gates[0].wait();
                                                  return false;
                                              });
    });
    server.routes().Get("/trickle", [&](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(
            "text/event-stream", [&](std::size_t, httplib::DataSink &sink) {
                // A tick every 10 ms keeps the connection from ever being idle for long, so only
                // the limit on the whole request can stop this response.
                for (int i = 0; i < 2'000 && write(sink, ": tick\n"); ++i) {
                    std::this_thread::sleep_for(10ms);
                }
                return false;
            });
    });
    server.start();

    auto idle = URLSessionTransport::defaultConfiguration();
    // In seconds. The same limit is tried against a missing response head and against a body that
    // falls silent after its first line.
    idle.timeoutIntervalForRequest = 0.3;
    URLSessionTransport impatient(idle);
    EXPECT_EQ(failureOf([&] { (void)impatient.send(get(server.url("/stall-head")), {}); }),
              ZorvaError::timeout());

    auto shortRequest = get(server.url("/stall-head"));
    // Set on the request itself, so it takes effect on the fixture's transport, whose
    // configuration was not changed.
    shortRequest.timeoutInterval = 0.3;
    EXPECT_EQ(failureOf([&] { (void)transport.send(shortRequest, {}); }), ZorvaError::timeout());

    {
        // The head and one line arrive in time, so stream returns normally and the timeout comes
        // out later, while lines are being read.
        auto [response, lines] = impatient.stream(get(server.url("/stall-body")), {});
        const auto drained = drain(lines);
        EXPECT_EQ(drained.lines, std::vector<std::string>{"data: one"});
        EXPECT_EQ(drained.error, ZorvaError::timeout());
    }

    auto whole = URLSessionTransport::defaultConfiguration();
    whole.timeoutIntervalForResource = 0.5;
    URLSessionTransport hurried(whole);
    auto [response, lines] = hurried.stream(get(server.url("/trickle")), {});
    const auto drained = drain(lines);
    // Ticks received before the half second was up are still delivered. Their number depends on
    // timing, so only their presence is checked.
    EXPECT_FALSE(drained.lines.empty());
    EXPECT_EQ(drained.error, ZorvaError::timeout());
}

TEST_F(URLSessionTransportTest, AServerThatIsNotThereCannotBeReached) {
    std::string url;
    {
        // Started and destroyed again just to get a port that nothing listens on any more; the URL
        // has to be read before the scope ends.
        LocalHTTPServer gone;
        gone.start();
        url = gone.url("/");
    }
    EXPECT_EQ(failureOf([&] { (void)transport.send(get(url), {}); }),
              ZorvaError::network("The server could not be reached."));
    // No response head ever arrives, so stream throws at the call and not from the line sequence.
    EXPECT_EQ(failureOf([&] { (void)transport.stream(get(url), {}); }),
              ZorvaError::network("The server could not be reached."));
}

TEST_F(URLSessionTransportTest, KeepsNoCookiesUnlessTheConfigurationAsks) {
    server.routes().Get("/cookie/set", [](const httplib::Request &, httplib::Response &response) {
        response.set_header("Set-Cookie", "session=abc; Path=/");
        response.set_content("set", "text/plain");
    });
    server.routes().Get(
        "/cookie/echo", [](const httplib::Request &request, httplib::Response &response) {
            // The placeholder makes a missing Cookie header visible in the reply.
            response.set_content(request.has_header("Cookie") ? request.get_header_value("Cookie")
                                                              : "<none>",
                                 "text/plain");
        });
    server.start();

    auto keeping = URLSessionConfiguration::ephemeral();
    keeping.cookies = URLSessionConfiguration::Cookies::inMemory;
    URLSessionTransport withCookies(keeping);
    // Both clients run the same two requests against the same server, so the configuration is the
    // only difference. The one that keeps cookies sends back "session=abc" without the Path
    // attribute.
    for (auto [client, expected] :
         {std::pair{&transport, "<none>"}, std::pair{&withCookies, "session=abc"}}) {
        SCOPED_TRACE(expected);
        (void)client->send(get(server.url("/cookie/set")), {});
        EXPECT_EQ(client->send(get(server.url("/cookie/echo")), {}).data, expected);
    }
}

TEST_F(URLSessionTransportTest, SendsTheRequestAsGivenAndRefusesWhatCannotBeSent) {
    std::atomic<int> hits = 0;
    const auto echo = [&](const httplib::Request &request, httplib::Response &response) {
        ++hits;
        // Joins the received parts with "|" so that one comparison covers them all. A PUT with
        // body "put" gives "PUT|application/json|value with ümlaut||put"; the gap before the body
        // shows that no Expect header was sent.
        response.set_content(request.method + "|" + request.get_header_value("Content-Type") + "|" +
                                 request.get_header_value("X-Custom") + "|" +
                                 request.get_header_value("Expect") + "|" + request.body,
                             "text/plain");
    };
    server.routes().Get("/echo", echo);
    server.routes().Post("/echo", echo);
    server.routes().Put("/echo", echo);
    server.routes().Patch("/echo", echo);
    server.routes().Delete("/echo", echo);
    server.start();

    const std::string large(2'000'000, 'b'); // past the size where curl would ask to continue
    for (const auto &[method, body] :
         std::vector<std::pair<std::string, std::string>>{{"GET", ""},
                                                          {"POST", "{\"a\":1}"},
                                                          {"PUT", "put"},
                                                          {"PATCH", "p"},
                                                          {"DELETE", ""},
                                                          {"POST", large}}) {
        SCOPED_TRACE(method);
        auto request = get(server.url("/echo"));
        request.httpMethod = method;
        // GET and DELETE go out with neither body nor Content-Type, so that field must come back
        // empty.
        if (!body.empty()) {
            request.httpBody = body;
            request.setValue("application/json", "Content-Type");
        }
        request.setValue("value with ümlaut", "X-Custom");
        const auto [reply, response] = transport.send(request, {});
        EXPECT_EQ(reply, method + "|" + (body.empty() ? "" : "application/json") +
                             "|value with ümlaut||" + body);
    }
    // Remembers how many requests have arrived so far. The refused ones below must not raise the
    // count.
    const int sent = hits;

    struct Bad {
        std::string method;
        std::string name;
        std::string value;
        std::string message;
    };
    const std::string controls = "Header values cannot contain line breaks or control characters.";
    // Sent as it stands, the first value would become two header lines. The value with a null byte
    // is built with an explicit length, as the string would otherwise end at that byte.
    for (const auto &bad : std::vector<Bad>{
             {"GET", "X-Trace", "a\r\nX-Injected: 1", controls},
             {"GET", "X-Trace", std::string("a\0b", 3), controls},
             {"GET", "X-Trace", "a\nb", controls},
             {"GET", "X Trace", "a", "\u201CX Trace\u201D is not a valid header name."},
             {"GET", "X-Trace:", "a", "\u201CX-Trace:\u201D is not a valid header name."},
             {"GE T", "X-Trace", "a", "\u201CGE T\u201D is not a valid HTTP method."},
         }) {
        SCOPED_TRACE(bad.name + ": " + bad.value);
        auto request = get(server.url("/echo"));
        request.httpMethod = bad.method;
        request.setValue(bad.value, bad.name);
        // Both calls must refuse in the same way, and before anything is sent, which the final
        // count confirms.
        EXPECT_EQ(failureOf([&] { (void)transport.send(request, {}); }),
                  ZorvaError::invalidRequest(bad.message));
        EXPECT_EQ(failureOf([&] { (void)transport.stream(request, {}); }),
                  ZorvaError::invalidRequest(bad.message));
    }
    EXPECT_EQ(hits, sent);
}

TEST_F(URLSessionTransportTest, DecodesCompressedBodies) {
    std::string text;
    for (int i = 0; i < 2'000; ++i) {
        // Builds a long, repetitive text that compresses well.
        text += "line " + std::to_string(i) + "\n";
    }
    server.routes().Get("/text", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(text, "text/plain");
    });
    server.start();

    const auto [body, response] = transport.send(get(server.url("/text")), {});
    // Without this check the test would also pass on an uncompressed reply and prove nothing. It
    // also shows that the header remains visible although the body has been decoded.
    EXPECT_TRUE(response.header("content-encoding")) << "the server did not compress";
    EXPECT_EQ(body, text);
}

// Eight threads, each with its own copy of one transport, mix send and stream calls. A reply that
// reached the wrong caller would carry the wrong number.
TEST_F(URLSessionTransportTest, OneTransportServesManyThreadsAtOnce) {
    server.routes().Get(R"(/n/(\d+))",
                        [](const httplib::Request &request, httplib::Response &response) {
                            const std::string n = request.matches[1];
                            response.set_content(n + "\n" + n + "\n", "application/octet-stream");
                        });
    server.start();

    std::atomic<int> good = 0;
    {
        // The threads are joined when this vector is destroyed at the end of the block, so the
        // count is final before it is checked.
        std::vector<std::jthread> workers;
        for (int worker = 0; worker < 8; ++worker) {
            workers.emplace_back([&, worker, copy = transport]() mutable {
                for (int i = 0; i < 4; ++i) {
                    // Gives each request its own number: i stays below 10, so worker 7 with i = 3
                    // asks for 73 and no other worker does.
                    const std::string n = std::to_string(worker * 10 + i);
                    const auto url = server.url("/n/" + n);
                    try {
                        if (i % 2 == 0) {
                            // Adds 1 for a matching reply and 0 otherwise, because the comparison
                            // is evaluated before the addition.
                            good += copy.send(get(url), {}).data == n + "\n" + n + "\n";
                        } else {
                            auto [response, lines] = copy.stream(get(url), {});
                            good += drain(lines).lines == std::vector<std::string>{n, n};
                        }
                    } catch (const ZorvaError &) {
                    }
                }
            });
        }
    }
    // 8 workers with 4 requests each. A request that throws adds nothing, so errors swallowed in
    // the threads still show up here as a lower count.
    EXPECT_EQ(good, 32);
}

} // namespace uRLSessionTransportTests
} // namespace
} // namespace zorva::core
