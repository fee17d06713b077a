/*
 * Runs the web search client against a local TLS server and checks what it sends, how it reads
 * answers and how it words failures. A test sets the reply with answer(), builds a client with
 * search() or options(), and then looks at the results, the error, or what the server recorded.
 * The server's handler and the test share that record and the reply under a mutex, and the request
 * count is atomic. The key may travel in the Authorization header but must not turn up in an error
 * text.
 */
#include "AgentNetworkTestSupport.hpp"
#include "CapturedMessages.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaUI/Agents/TavilySearch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zorva::ui {
namespace {
namespace tavilySearchTests {

using agents::ToolError;
using agents::WebSearchResult;
using testsupport::LocalHTTPServer;

// Distinctive enough that finding it in an error or a log line can't be chance.
constexpr std::string_view secretKey = "tvly-SECRET-0123456789abcdef";

// What the test server saw of the last search.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string contentType;
    std::string body;
};

class TavilySearchTest : public ::testing::Test {
protected:
    // The route is in place before the server starts, so no request can arrive without its
    // handler.
    void SetUp() override {
        m_server.routes().Post("/search", [&](const httplib::Request &request,
                                              httplib::Response &response) {
            ++requests;
            {
                std::lock_guard lock(m_mutex);
                m_seen = {request.method, request.path, request.get_header_value("Authorization"),
                          request.get_header_value("Content-Type"), request.body};
            }
            // Locks a second time, which works only because the inner block above has released the
            // mutex: a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(m_mutex);
            response.status = m_status;
            response.set_content(m_answer, "application/json");
        });
        m_server.start();
    }

    // Sets the reply for the searches that follow; it stays in force until the next call.
    void answer(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_answer = std::move(body);
    }
    // Gives a copy made under the lock, so a later request can't change what the test is reading.
    [[nodiscard]] SeenRequest seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // The server's port is known only at run time and is added to the host here. Names resolve
    // from this table alone: one leads to the test server on loopback, one to a private address,
    // and others have no entry.
    [[nodiscard]] AgentWebOptions options(std::string_view host = "www.example.com") const {
        return {.searchHost = std::string(host) + ":" + std::to_string(m_server.port()),
                .network = testing::tableNetwork(
                    {{"www.example.com", {"127.0.0.1"}}, {"intranet.example.com", {"10.0.0.5"}}})};
    }
    // The provider holds its own copy of the key, so the client may outlive the argument. An empty
    // optional stands for having no key.
    [[nodiscard]] TavilySearch search(std::optional<std::string> key = std::string(secretKey),
                                      std::string_view host = "www.example.com") const {
        return TavilySearch([key] { return key; }, options(host));
    }
    // Runs a search that must fail and returns its ToolError for closer checks. A search that
    // succeeds is recorded as a test failure, and an empty error lets the caller go on. Other
    // exceptions pass through. The check for the key sits here so that it covers each test that
    // fails this way.
    static ToolError failure(const TavilySearch &service, std::string_view query = "abc") {
        try {
            (void)service.search(std::string(query), 5, {});
        } catch (const ToolError &error) {
            EXPECT_EQ(error.message().find(secretKey), std::string::npos) << error.message();
            return error;
        }
        ADD_FAILURE() << "no ToolError";
        return ToolError("");
    }

    LocalHTTPServer m_server{LocalHTTPServer::Security::tls};
    // Atomic because searches may run at the same time and the handler counts before it takes the
    // lock.
    std::atomic<int> requests = 0;
    std::mutex m_mutex;
    SeenRequest m_seen;
    int m_status = 200;
    std::string m_answer = R"({"results":[]})";
};

TEST_F(TavilySearchTest, SendsOnePostWithTheTrimmedKeyAsBearerToken) {
    answer(200, R"({"results":[{"title":"A","url":"https://a.example/","content":"about a"}]})");
    const auto service = search(" \n" + std::string(secretKey) + "\t\n");
    EXPECT_EQ(service.serviceName(), "Tavily");
    EXPECT_EQ(service.serviceHost(), "www.example.com:" + std::to_string(m_server.port()));

    // The query goes out as given, trailing space included and with its quotes escaped; only the
    // key is trimmed.
    const auto results = service.search("a/b \"c\" ", 5, {});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0], (WebSearchResult{"A", "https://a.example/", "about a"}));
    const auto request = seen();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/search");
    EXPECT_EQ(request.authorization, "Bearer " + std::string(secretKey));
    EXPECT_EQ(request.contentType, "application/json");
    // Compared as text, so the order of the fields and the lack of spaces count too. The 5 passed
    // to search() arrives as max_results.
    EXPECT_EQ(request.body, R"({"include_answer":false,"max_results":5,"query":"a/b \"c\" ",)"
                            R"("search_depth":"basic"})");
    EXPECT_EQ(requests, 1);
}

// No key, an empty key and one of white space only all end the same way, since trimming leaves
// nothing to send. The error is not transient: trying again can't help until a key is added.
TEST_F(TavilySearchTest, WithoutAKeyNothingIsSent) {
    for (const std::optional<std::string> &key :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("  \n\t ")}) {
        const auto error = failure(search(key));
        EXPECT_EQ(error.message(),
                  "Web search has no key. Add a Tavily key in the agent's settings.");
        EXPECT_FALSE(error.isTransient());
    }
    EXPECT_EQ(requests, 0);
}

TEST_F(TavilySearchTest, AFailingKeyProviderPassesItsOwnError) {
    // Unrelated to ToolError, so catching exactly this type shows that the provider's exception
    // was neither wrapped nor replaced.
    struct KeyringLocked : std::exception {};
    const TavilySearch service([]() -> std::optional<std::string> { throw KeyringLocked(); },
                               options());
    EXPECT_THROW((void)service.search("abc", 5, {}), KeyringLocked);
    EXPECT_EQ(requests, 0);
}

TEST_F(TavilySearchTest, EachStatusAndOddBodyGivesItsFailure) {
    struct Case {
        int status;
        std::string body;
        std::string message;
        bool transient;
    };
    const std::string rejected =
        "The search service rejected the key. Check the Tavily key in the agent's settings.";
    const std::string unreadable = "The search service returned an unreadable answer.";
    // The status is judged before the body: 403 is a rejected key even with a well-formed result
    // list. With 200 the body must be an object whose "results" is an array. Among these only 503
    // is transient; 429 is not, although its text suggests trying later. The 404 body repeats the
    // key, and failure() then proves that the body is not copied into the message.
    const Case cases[] = {
        {401, "{}", rejected, false},
        {403, R"({"results":[]})", rejected, false},
        {429, "",
         "The search service is rate limiting this key. Try again later or search less "
         "often.",
         false},
        {404, std::string(secretKey), "The search service answered HTTP 404.", false},
        {503, "", "The search service answered HTTP 503.", true},
        {302, "", "The search service answered HTTP 302.", false},
        {200, "not json", unreadable, false},
        {200, "", unreadable, false},
        {200, R"({"answer":"x"})", unreadable, false},
        {200, R"({"results":{"url":"https://a.example/"}})", unreadable, false},
        {200, R"([{"url":"https://a.example/"}])", unreadable, false},
        {200, R"({"results":null})", unreadable, false},
    };
    for (const auto &c : cases) {
        answer(c.status, c.body);
        const auto error = failure(search());
        EXPECT_EQ(error.message(), c.message) << c.status << " " << c.body;
        EXPECT_EQ(error.isTransient(), c.transient) << c.status << " " << c.body;
    }
}

// Elements of the wrong shape don't spoil the answer: they are skipped or filled in, and the rest
// keep their order.
TEST_F(TavilySearchTest, ReadsResultsOfEveryShapeInTheServicesOrder) {
    std::string many = R"({"results":[)";
    for (int i = 0; i < 12; ++i) {
        many += std::string(i == 0 ? "" : ",") + R"({"url":"https://e.example/)" +
                std::to_string(i) + R"("})";
    }
    many += "]}";
    struct Case {
        const char *name;
        std::string body;
        std::vector<WebSearchResult> results;
    };
    // An element needs a "url" that is a non-empty string, or it is skipped. A missing or mistyped
    // title is replaced by the URL, but an empty title stays empty; missing or mistyped content
    // becomes empty. Markup and control characters come through unchanged. The last expected text
    // is given its length of 2 because its leading NUL would otherwise end it at once.
    const Case cases[] = {
        {"empty", R"({"results":[]})", {}},
        {"skipped elements",
         R"({"results":[{"title":"no url"},{"url":""},{"url":7},"text",null,
            {"url":"https://b.example/","title":"","content":"kept"}]})",
         {{"", "https://b.example/", "kept"}}},
        {"missing or mistyped fields",
         R"({"results":[{"url":"https://c.example/"},
            {"url":"https://d.example/","title":3,"content":{"x":1}}],"answer":"ignored"})",
         {{"https://c.example/", "https://c.example/", ""},
          {"https://d.example/", "https://d.example/", ""}}},
        {"markup and right-to-left text",
         R"({"results":[{"url":"https://e.example/","title":"<b>\u202Eevil</b>","content":"\u0000x"}]})",
         {{"<b>\u202Eevil</b>", "https://e.example/", std::string("\0x", 2)}}},
    };
    for (const auto &c : cases) {
        answer(200, c.body);
        EXPECT_EQ(search().search("abc", 5, {}), c.results) << c.name;
    }
    answer(200, many);
    const auto all = search().search("abc", 5, {});
    // Twelve come back although 5 were asked for: the limit is sent to the service, and the client
    // does not shorten the answer.
    ASSERT_EQ(all.size(), 12U);
    EXPECT_EQ(all.back().url, "https://e.example/11");
}

TEST_F(TavilySearchTest, AHostOnAPrivateAddressNeverGetsTheKey) {
    // Made before the first search, so the log lines of each attempt below are collected.
    const testing::CapturedMessages messages;
    struct Case {
        const char *host;
        std::string message;
    };
    const Case cases[] = {
        {"intranet.example.com", "The search service could not be reached: Its address is a "
                                 "private or local network address."},
        {"unknown.example.org", "The search service could not be reached: "},
    };
    // Only the start of the message is compared, because the reason for a name that does not
    // resolve is left open.
    for (const auto &c : cases) {
        const auto error = failure(search(std::string(secretKey), c.host));
        EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
        EXPECT_TRUE(error.isTransient());
    }
    // Without the loopback allowance, the test server itself is a local address.
    AgentWebOptions local = options("www.example.com");
    // The same host that works in the other tests is now refused, as its address is 127.0.0.1.
    local.network.allowsLoopbackServer = false;
    const TavilySearch service([] { return std::optional<std::string>(secretKey); }, local);
    EXPECT_TRUE(failure(service).message().starts_with("The search service could not be reached"));
    // Covers all the attempts above: each was stopped before a request reached the server.
    EXPECT_EQ(requests, 0);
    for (const auto &line : messages.lines()) {
        EXPECT_EQ(line.find(secretKey), std::string::npos) << line;
    }
}

TEST_F(TavilySearchTest, AnUntrustedServerFailsAsUnreachableWithoutTheKeyInTheText) {
    AgentWebOptions untrusted = options();
    // Without the certificates to trust, the server's own can't be verified and the connection
    // fails before an answer is read.
    untrusted.network.trustedCertificates.reset();
    const TavilySearch service([] { return std::optional<std::string>(secretKey); }, untrusted);
    const auto error = failure(service);
    EXPECT_TRUE(error.message().starts_with("The search service could not be reached: "))
        << error.message();
    EXPECT_TRUE(error.isTransient());
}

// One client is shared by four threads, so search() must keep no state that parallel calls could
// disturb.
TEST_F(TavilySearchTest, SearchesMayRunAtTheSameTime) {
    answer(200, R"({"results":[{"url":"https://a.example/"}]})");
    const auto service = search();
    std::atomic<int> found = 0;
    {
        // Leaving the block destroys the threads, and a jthread joins when destroyed, so the
        // counts below are final. Each search adds its one result, giving 4.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back(
                [&] { found += static_cast<int>(service.search("q", 3, {}).size()); });
        }
    }
    EXPECT_EQ(found, 4);
    EXPECT_EQ(requests, 4);
}

} // namespace tavilySearchTests
} // namespace
} // namespace zorva::ui
