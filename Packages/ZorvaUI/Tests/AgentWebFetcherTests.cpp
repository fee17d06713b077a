/*
 * Runs the fetcher against a TLS server inside the test process and checks redirects, address
 * checks, the byte limit, statuses, timeouts and cancellation, then the web fetch tool on top of
 * it. A host goes through a fixed name table, the answer passes the address check, and the request
 * reaches handlers that the fixture registered before the server started. The handlers count
 * requests, so a test can tell whether a refusal came before or after the server was asked. Two
 * gates hold handlers back until the test body or the teardown lets them go on. The resolver has a
 * short test of its own at the end.
 */
#include "LocalHTTPServer.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/WebFetchTool.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaUI/Agents/AgentHostResolver.hpp"
#include "ZorvaUI/Agents/AgentWebFetcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace zorva::ui {

// The fetcher against the tests' own TLS server: public-looking names through a name table of
// the tests, and 127.0.0.1 let through the address checks. Nothing else can make such a fetcher.
struct AgentWebFetcherTesting {
    using Names = std::map<std::string, std::vector<std::string>>;
    // The table moves into the lookup closure, so the fetcher does not depend on the caller's map.
    // Passing false keeps the table and the certificate but brings back the refusal of loopback
    // addresses.
    static AgentWebFetcher reaching(Names names, bool allowsLoopbackServer = true) {
        return AgentWebFetcher(AgentWebFetcher::Network{
            [names = std::move(names)](const std::string &host) {
                const auto found = names.find(host);
                // An unknown name gives an empty list, not an exception; the fetcher reports it as
                // a website that could not be found.
                return found == names.end() ? std::vector<std::string>() : found->second;
            },
            testsupport::TestCertificate::shared().certificatePEM, allowsLoopbackServer});
    }
};

namespace {
namespace agentWebFetcherTests {

using agents::WebFetchRequest;
using testsupport::Gate;
using testsupport::LocalHTTPServer;

// Four entries give the test server's address and one a private address. The last key is a literal
// that stands in the table without the brackets it has in a URL.
const AgentWebFetcherTesting::Names names{{"www.example.com", {"127.0.0.1"}},
                                          {"example.com", {"127.0.0.1"}},
                                          {"other.example.net", {"127.0.0.1"}},
                                          {"intranet.example.com", {"10.0.0.5"}},
                                          {"::ffff:127.0.0.1", {"127.0.0.1"}}};

class AgentWebFetcherTest : public ::testing::Test {
protected:
    // All routes are in place before start(), so no request can meet a table that is still being
    // filled. The handlers use the fixture's members, so the fixture must outlive each request.
    void SetUp() override {
        auto &routes = m_server.routes();
        // Counts down by redirects until 0 answers with the page: /hop/5 takes five redirects and
        // six requests.
        routes.Get(R"(/hop/(\d+))", [&](const httplib::Request &request, httplib::Response &res) {
            ++requests;
            const int left = std::stoi(request.matches[1]);
            if (left == 0) {
                res.set_content("<html><title>End</title>end</html>", "text/html");
            } else {
                res.set_redirect("/hop/" + std::to_string(left - 1), 302);
            }
        });
        // Answers with exactly as many bytes as the path says, so a test can place a body on
        // either side of its byte limit.
        routes.Get("/size/(\\d+)", [&](const httplib::Request &request, httplib::Response &res) {
            ++requests;
            res.set_content(std::string(std::stoul(request.matches[1]), 'b'), "text/plain");
        });
        routes.Get("/status/(\\d+)", [&](const httplib::Request &request, httplib::Response &res) {
            ++requests;
            res.status = std::stoi(request.matches[1]);
            res.set_content("status page", "text/plain");
        });
        routes.Get("/untyped", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.status = 200; // an empty body goes out without a Content-Type
        });
        // The byte E9 is é in ISO-8859-1 but not valid UTF-8 here, so the text comes out right
        // only when the declared charset is used.
        routes.Get("/latin", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.set_content("<p>caf\xE9</p>", "text/html; charset=iso-8859-1");
        });
        // A redirect status with no Location header.
        routes.Get("/nowhere", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.status = 302;
        });
        // The rest of the path is a whole origin, slashes included, as address(host, "") builds
        // it. The redirect then leads to /hop/0 on that host.
        routes.Get("/to/(.+)", [&](const httplib::Request &request, httplib::Response &res) {
            ++requests;
            res.set_redirect(request.matches[1].str() + "/hop/0", 302);
        });
        // Sends nothing until the gate opens, so a client with a short time limit gives up first.
        routes.Get("/slow", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            (void)release.wait();
            res.set_content("late", "text/plain");
        });
        routes.Get("/drip", [&](const httplib::Request &, httplib::Response &res) {
            ++requests;
            // The provider runs after the handler has returned, so it should use the fixture's
            // members and not the handler's locals. It opens started only after writing the first
            // five bytes, so whoever waits on that gate acts on a body already under way.
            res.set_chunked_content_provider("text/plain",
                                             [&](std::size_t, httplib::DataSink &sink) {
                                                 sink.write("first", 5);
                                                 started.open();
                                                 (void)release.wait();
                                                 sink.done();
                                                 return true;
                                             });
        });
        m_server.start();
    }
    // A test that ends early, through an exception for example, can leave a handler waiting on
    // this gate; opening it lets that handler return.
    void TearDown() override { release.open(); }

    // Needs the running server, whose port goes into the URL. An empty path gives a bare origin
    // for the /to/ route.
    [[nodiscard]] std::string address(std::string_view host, std::string_view path) const {
        return "https://" + std::string(host) + ":" + std::to_string(m_server.port()) +
               std::string(path);
    }
    // Host and path must form a URL that parses, since the result is dereferenced directly. The
    // default callback returns no reason and so allows each address; a returned string is a
    // refusal.
    [[nodiscard]] WebFetchRequest request(std::string_view host, std::string_view path,
                                          std::int64_t maxBytes = 1'000,
                                          double timeout = 10) const {
        return {*core::URL::parse(address(host, path)), maxBytes, timeout,
                [](const core::URL &) { return std::optional<std::string>(); }};
    }
    // Turns an expected ToolError into its message and requires it not to be transient. Other
    // exceptions pass through and fail the test. When nothing is thrown, the failure is recorded
    // and the empty result also differs from the expected message.
    static std::string failure(const AgentWebFetcher &fetcher, const WebFetchRequest &request) {
        try {
            (void)fetcher.fetch(request, {});
        } catch (const agents::ToolError &error) {
            EXPECT_FALSE(error.isTransient());
            return error.message();
        }
        ADD_FAILURE() << "no ToolError";
        return {};
    }

    LocalHTTPServer m_server{LocalHTTPServer::Security::tls};
    // Atomic because the handlers raise it on server threads while the test body reads and resets
    // it. It counts requests that reached a handler, not connections.
    std::atomic<int> requests = 0;
    Gate started;
    Gate release;
    const AgentWebFetcher fetcher = AgentWebFetcherTesting::reaching(names);
};

// The limit is on redirects, not requests: /hop/5 still returns its page after six requests, while
// /hop/6 would need a sixth redirect and gives an error instead.
TEST_F(AgentWebFetcherTest, FollowsFiveRedirectsAndRefusesTheSixth) {
    const auto response = fetcher.fetch(request("www.example.com", "/hop/5"), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.finalURL.string(), address("www.example.com", "/hop/0"));
    EXPECT_EQ(response.body, "<html><title>End</title>end</html>");
    EXPECT_EQ(response.contentType, "text/html");
    EXPECT_FALSE(response.truncated);
    EXPECT_EQ(requests, 6);
    EXPECT_EQ(failure(fetcher, request("www.example.com", "/hop/6")),
              "The page redirected more than 5 times.");
}

// The expected request count shows where a fetch stopped. With 0 the start address was refused
// before the server was asked; with 1 the first page answered and its redirect was not followed.
TEST_F(AgentWebFetcherTest, ChecksEveryHopBeforeItConnects) {
    struct Case {
        const char *name;
        WebFetchRequest request;
        std::string failure;
        int requests;
    };
    auto refusedStart = request("www.example.com", "/hop/0");
    refusedStart.validate = [](const core::URL &) { return std::optional<std::string>("No."); };
    auto crossSite = request("www.example.com", "/to/" + address("other.example.net", ""));
    // The callback sees redirect targets as well as the start address. Its reason is the whole
    // message for a refused start, but follows a general sentence when a redirect is refused.
    crossSite.validate = [](const core::URL &url) -> std::optional<std::string> {
        if (url.host() == "other.example.net") {
            return "Another site.";
        }
        return std::nullopt;
    };
    const Case cases[] = {
        {"refused start", refusedStart, "No.", 0},
        {"private name", request("intranet.example.com", "/hop/0"),
         "This address resolves to a private or local network address, which cannot be fetched.",
         0},
        {"unknown name", request("unknown.example.org", "/hop/0"),
         "That website could not be found.", 0},
        {"to a private name",
         request("www.example.com", "/to/" + address("intranet.example.com", "")),
         "The page redirected to a private or local network address.", 1},
        {"to a refused site", crossSite,
         "The page redirected to an address that is not allowed. Another site.", 1},
        {"without an address", request("www.example.com", "/nowhere"),
         "The page redirected without giving an address.", 1},
    };
    for (const auto &c : cases) {
        // The counter runs on through the fixture, so each row has to start from zero.
        requests = 0;
        EXPECT_EQ(failure(fetcher, c.request), c.failure) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
    }
    // The same crossing succeeds with the default callback, so the refusal in the table came from
    // the callback and not from the change of host.
    const auto crossing =
        fetcher.fetch(request("www.example.com", "/to/" + address("other.example.net", "")), {});
    EXPECT_EQ(crossing.finalURL.string(), address("other.example.net", "/hop/0"));
}

TEST_F(AgentWebFetcherTest, WithoutTheTestAllowanceTheLoopbackServerIsRefused) {
    const auto plain = AgentWebFetcherTesting::reaching(names, false);
    EXPECT_EQ(failure(plain, request("www.example.com", "/hop/0")),
              "This address resolves to a private or local network address, which cannot be "
              "fetched.");
    // Built without the table, the test certificate or the allowance. A literal address needs no
    // lookup, yet it is checked like a resolved one.
    const AgentWebFetcher program;
    auto literal = request("127.0.0.1", "/hop/0");
    EXPECT_EQ(failure(program, literal),
              "This address resolves to a private or local network address, which cannot be "
              "fetched.");
    EXPECT_EQ(requests, 0);
}

TEST_F(AgentWebFetcherTest, TheConnectionItselfIsChecked) {
    // The name table answers 127.0.0.1 for the mapped IPv6 form, but the client connects to the
    // literal, which is not the checked address.
    EXPECT_EQ(failure(fetcher, request("[::ffff:127.0.0.1]", "/hop/0")),
              "This address resolves to a private or local network address, which cannot be "
              "fetched.");
    EXPECT_EQ(requests, 0);
}

TEST_F(AgentWebFetcherTest, StopsTheBodyAtTheByteLimit) {
    struct Case {
        std::int64_t maxBytes;
        std::size_t size;
        std::size_t kept;
        bool truncated;
    };
    // Truncated means that bytes were left out, not that the limit was reached: with a limit of
    // 100, a body of 101 bytes keeps 100 and is marked, while one of exactly 100 is not. A limit
    // of 0 is valid and marks any body that is not empty.
    for (const auto &c : {Case{100, 101, 100, true}, Case{100, 100, 100, false},
                          Case{0, 10, 0, true}, Case{0, 0, 0, false}}) {
        const auto response = fetcher.fetch(
            request("www.example.com", "/size/" + std::to_string(c.size), c.maxBytes), {});
        EXPECT_EQ(response.body, std::string(c.kept, 'b')) << c.size;
        EXPECT_EQ(response.truncated, c.truncated) << c.size;
    }
}

TEST_F(AgentWebFetcherTest, ReturnsEveryStatusAndTheTypeAsSent) {
    // An error status is an ordinary result with its body, not a ToolError, so the caller has to
    // look at the status.
    for (const int status : {404, 500}) {
        const auto response =
            fetcher.fetch(request("www.example.com", "/status/" + std::to_string(status)), {});
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "status page");
    }
    // A missing Content-Type comes back as an empty string; no type is put in its place.
    EXPECT_EQ(fetcher.fetch(request("www.example.com", "/untyped"), {}).contentType, "");
}

TEST_F(AgentWebFetcherTest, TimesOutAndCancels) {
    // The release gate is still closed here, so only the limit of half a second can end this
    // request.
    EXPECT_EQ(failure(fetcher, request("www.example.com", "/slow", 1'000, 0.5)),
              "The website took too long to answer.");

    std::stop_source stop;
    // Waits for the first chunk, so the stop request meets a transfer in progress. The thread is
    // declared after the stop source and therefore joins before that source is destroyed.
    std::jthread stopper([&] {
        if (started.wait()) {
            stop.request_stop();
        }
    });
    try {
        (void)fetcher.fetch(request("www.example.com", "/drip"), stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const core::ZorvaError &error) {
        // Cancelling arrives as a ZorvaError with its own case, so this call does not go through
        // failure(), which expects a ToolError.
        EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::cancelled);
    }
    release.open();
}

TEST_F(AgentWebFetcherTest, TheToolReadsARealPageThroughIt) {
    // The tool takes its fetcher through a shared pointer, so it gets one of its own instead of
    // the fixture's member. The policy is given the server's port because the addresses here carry
    // it.
    const agents::WebFetchTool tool(
        std::make_shared<AgentWebFetcher>(AgentWebFetcherTesting::reaching(names)),
        agents::WebHostPolicy{{m_server.port()}}, 2'000'000, 20'000, 10);
    const auto output =
        tool.run(core::JSONValue::object({{"url", address("www.example.com", "/latin")}}), {}, {});
    // The text is the address, a blank line and the page without its tags, with the Latin-1 byte
    // turned into UTF-8.
    EXPECT_EQ(output.text, "URL: " + address("www.example.com", "/latin") + "\n\ncaf\u00E9");
    const auto redirected =
        tool.run(core::JSONValue::object(
                     {{"url", address("example.com", "/to/" + address("www.example.com", ""))}}),
                 {}, {});
    EXPECT_EQ(redirected.text.substr(0, redirected.text.find('\n')),
              "URL: " + address("www.example.com", "/hop/0"));
    try {
        (void)tool.run(
            core::JSONValue::object(
                {{"url", address("www.example.com", "/to/" + address("other.example.net", ""))}}),
            {}, {});
        ADD_FAILURE() << "crossed sites";
    } catch (const agents::ToolError &error) {
        // The first sentence is the fetcher's and the rest is the reason from the tool's own check
        // of the redirect target.
        EXPECT_EQ(error.message(),
                  "The page redirected to an address that is not allowed. The page redirects to "
                  "another website (other.example.net), which is not covered by the approval for "
                  "www.example.com. Call web_fetch on that address if it is needed.");
    }
}

// Numeric hosts only: the resolver answers them without asking the network.
TEST(AgentHostResolver, ResolvesNumericHosts) {
    EXPECT_EQ(AgentHostResolver::addresses("127.0.0.1"), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_TRUE(AgentHostResolver::resolvesToBlockedAddress("127.0.0.1"));
    EXPECT_TRUE(AgentHostResolver::resolvesToBlockedAddress("::1"));
    EXPECT_FALSE(AgentHostResolver::resolvesToBlockedAddress("8.8.8.8"));
    EXPECT_EQ(AgentHostResolver::addresses("::ffff:10.0.0.1"),
              (std::vector<std::string>{"::ffff:10.0.0.1"}));
}

} // namespace agentWebFetcherTests
} // namespace
} // namespace zorva::ui
