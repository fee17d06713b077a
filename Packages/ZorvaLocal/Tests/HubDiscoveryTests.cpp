/*
 * Pins down how single pages are fetched from the Hub and how failures on the way are named. Most
 * fetching tests set an answer on a local fake server, build a discovery object on its transport
 * and endpoint, and ask for a page. Failures of the connection itself come from a transport that
 * throws on demand. Statuses, oversized or unreadable bodies and broken connections must surface
 * as HubError, while cancellation must pass through unchanged. The remaining tests call the
 * helpers directly: next links, file filtering, the gated flag, rate-limit headers and conversion
 * to system errors.
 */
#include "FakeHub.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zorva::local {
namespace {
namespace hubDiscoveryTests {

using testing::FakeHub;

// A transport that fails every request the way it is told.
class FailingTransport final : public core::HTTPTransport {
public:
    explicit FailingTransport(std::function<void()> fail)
        : m_fail(std::move(fail)) {}
    // The callback is expected to throw. The line after it is reached only if it returns, and then
    // reports a different error so that the test does not pass by accident.
    core::HTTPData send(const core::URLRequest &, const std::stop_token &) override {
        m_fail();
        throw core::ZorvaError::internalFailure("unreachable");
    }
    core::HTTPLineStream stream(core::URLRequest, const std::stop_token &) override {
        throw core::ZorvaError::internalFailure("unused");
    }

private:
    std::function<void()> m_fail;
};

HubDiscovery discoveryOn(FakeHub &hub) {
    return HubDiscovery(hub.transport, hub.endpoint(), RuntimeSupport::installed());
}

// Fetches a page that must fail and hands back the HubError for comparison. Other exception types
// are not caught here and leave the function, which is why the cancellation test has its own try
// block.
HubError pageFailure(const HubDiscovery &hub, const std::string &path,
                     const std::optional<std::string> &repo) {
    try {
        (void)hub.getPage(hub.url(path), repo);
    } catch (const HubError &error) {
        return error;
    }
    ADD_FAILURE() << "the page was read";
    // Reached only after the failure above is recorded; it gives the function a value to return,
    // and no expected error uses status 0.
    return HubError::server(0);
}

TEST(HubDiscovery, ResolvesRequestPathsAgainstTheEndpoint) {
    // A null transport is enough, because forming an address sends nothing.
    const HubDiscovery hub(nullptr, core::URL::parse("https://hub.example").value(), {});
    EXPECT_EQ(hub.url("api/models/a/b").string(), "https://hub.example/api/models/a/b");
    EXPECT_EQ(hub.url("api/models/a/b/tree/c?recursive=true&limit=1000").string(),
              "https://hub.example/api/models/a/b/tree/c?recursive=true&limit=1000");
    try {
        (void)hub.url("api/models/a b");
        ADD_FAILURE() << "a path with a space formed an address";
    } catch (const HubError &error) {
        EXPECT_EQ(error, HubError::invalidQuery("Malformed Hub URL."));
    }
}

TEST(HubDiscovery, MapsStatusesToErrors) {
    FakeHub server;
    const HubDiscovery hub = discoveryOn(server);
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        // When this is empty, a not-found error names the request path instead of a repository.
        std::optional<std::string> repo;
        HubError expected;
        std::string description;
    };
    // A 204 counts as a failure although it is in the 2xx range, and a 302 is reported as it
    // stands instead of being followed. The statuses 401, 403 and 404 all become not found. For
    // 429 the wait is read from Retry-After or from the t value of RateLimit. It stays 2.2 in the
    // error, but the sentence rounds it up to 3 s.
    const std::vector<Case> cases{
        {204, {}, std::nullopt, HubError::server(204), "Hugging Face answered HTTP 204."},
        {302,
         {{"Location", "https://other.example/x"}},
         std::nullopt,
         HubError::server(302),
         "Hugging Face answered HTTP 302."},
        {402, {}, std::nullopt, HubError::server(402), "Hugging Face answered HTTP 402."},
        {500, {}, std::nullopt, HubError::server(500), "Hugging Face answered HTTP 500."},
        {401,
         {},
         "org/model",
         HubError::notFound("org/model"),
         "Hugging Face has no public repository named \u201corg/model\u201d."},
        {403, {}, "org/model", HubError::notFound("org/model"), ""},
        {404,
         {},
         std::nullopt,
         HubError::notFound("/api/x"),
         "Hugging Face has no public repository named \u201c/api/x\u201d."},
        {429,
         {{"Retry-After", "2.2"}},
         std::nullopt,
         HubError::rateLimited(2.2),
         "Hugging Face is limiting requests from this network. Try again in 3 s."},
        {429, {{"RateLimit", "\"api\";r=0;t=37"}}, std::nullopt, HubError::rateLimited(37), ""},
        {429,
         {},
         std::nullopt,
         HubError::rateLimited(std::nullopt),
         "Hugging Face is limiting requests from this network. Try again in a few minutes."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        server.set("/api/x", FakeHub::Reply{c.status, "{}", c.headers});
        const HubError error = pageFailure(hub, "api/x", c.repo);
        EXPECT_EQ(error, c.expected);
        // An empty description marks a case whose sentence is not compared; the error itself still
        // is.
        if (!c.description.empty()) {
            EXPECT_EQ(error.errorDescription(), c.description);
        }
    }
}

TEST(HubDiscovery, RefusesBodiesThatAreNotJSONOrTooLarge) {
    FakeHub server;
    const HubDiscovery hub = discoveryOn(server);
    // Two brackets around maxPageBytes - 2 spaces make a body of exactly maxPageBytes, which is
    // still valid JSON. The limit is therefore inclusive, and one more space is refused for its
    // size, not its syntax.
    const std::string exact = "[" + std::string(HubDiscovery::maxPageBytes - 2, ' ') + "]";
    server.set("/exact", exact);
    server.set("/over", exact + " ");
    server.set("/empty", "");
    server.set("/html", "<html>busy</html>");

    EXPECT_EQ(hub.getPage(hub.url("exact"), std::nullopt).json, core::JSONValue::Array{});
    const HubError tooLarge = pageFailure(hub, "over", std::nullopt);
    EXPECT_EQ(tooLarge, HubError::malformed("the answer is larger than 16 MB"));
    EXPECT_EQ(tooLarge.errorDescription(),
              "Hugging Face returned something unexpected: the answer is larger than 16 MB");
    // An empty body with a successful status is treated like a page of HTML: neither is JSON.
    for (const std::string &path : std::vector<std::string>{"empty", "html"}) {
        EXPECT_EQ(pageFailure(hub, path, std::nullopt),
                  HubError::malformed("the answer is not JSON"));
    }
}

TEST(HubDiscovery, ReportsAnAnswerCutShortAsOffline) {
    FakeHub server;
    // The body is complete JSON, so the expected failure must come from the interrupted transfer
    // and not from parsing.
    server.set("/short", FakeHub::Reply{200, "[1,2,3,4,5,6,7,8]", {}, true});
    const HubDiscovery hub = discoveryOn(server);
    // Only the kind of error is compared, which leaves the message free to vary.
    EXPECT_EQ(pageFailure(hub, "short", std::nullopt).errorCase(), HubError::Case::offline);
}

TEST(HubDiscovery, TurnsTransportFailuresIntoOfflineOrCancellation) {
    const auto endpoint = core::URL::parse("https://hub.example").value();
    const auto failing = [&](std::function<void()> fail) {
        return HubDiscovery(std::make_shared<FailingTransport>(std::move(fail)), endpoint, {});
    };
    // A timeout, a network failure and a refused insecure endpoint all become offline and keep the
    // transport's own message. The last expectation asks the error for its message, so it does not
    // depend on how that text is composed.
    const std::vector<std::pair<std::function<void()>, HubError>> cases{
        {[] { throw core::ZorvaError::timeout(); }, HubError::offline("The request timed out.")},
        {[] { throw core::ZorvaError::network("No route to host."); },
         HubError::offline("No route to host.")},
        {[] { throw core::ZorvaError::insecureEndpoint("Plain HTTP is refused."); },
         HubError::offline(core::ZorvaError::insecureEndpoint("Plain HTTP is refused.").message())},
    };
    for (const auto &[fail, expected] : cases) {
        EXPECT_EQ(pageFailure(failing(fail), "api/x", std::nullopt), expected);
    }
    EXPECT_EQ(HubError::offline("The request timed out.").errorDescription(),
              "Hugging Face could not be reached. The request timed out.");
    // Cancellation must stay a ZorvaError: turned into offline, it would tell a user who stopped
    // the request that the Hub was unreachable.
    const HubDiscovery cancelled = failing([] { throw core::ZorvaError::cancelled(); });
    try {
        (void)cancelled.getPage(cancelled.url("api/x"), std::nullopt);
        ADD_FAILURE() << "the page was read";
    } catch (const core::ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::cancelled);
    }
}

TEST(HubDiscovery, FollowsOnlyNextLinksOnTheEndpointsHostAndScheme) {
    const auto endpoint = core::URL::parse("https://hub.example").value();
    // Host and scheme must match the endpoint, while the port may differ, as the 8443 case shows.
    // A relative target is refused even though it would resolve to the same host. When several
    // links share the header, the one marked next is taken, whatever its position.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"<https://hub.example/api/t?cursor=2>; rel=\"next\"",
         "https://hub.example/api/t?cursor=2"},
        {"<https://hub.example:8443/p>;rel=\"next\"", "https://hub.example:8443/p"},
        {"<https://hub.example/p1>; rel=\"prev\", <https://hub.example/p3>; rel=\"next\"",
         "https://hub.example/p3"},
        {"<https://evil.example/p>; rel=\"next\"", std::nullopt},
        {"<http://hub.example/p>; rel=\"next\"", std::nullopt},
        {"</api/relative>; rel=\"next\"", std::nullopt},
        {"<https://hub.example/p1>; rel=\"prev\"", std::nullopt},
        {"<not an address>; rel=\"next\"", std::nullopt},
        // Unclosed brackets as long as a header line may be: read in linear time.
        {std::string(100'000, '<'), std::nullopt},
        {std::string(50'000, '<') + "<https://hub.example/p>; rel=\"next\"",
         "https://hub.example/p"},
    };
    for (const auto &[link, expected] : cases) {
        SCOPED_TRACE(link);
        const core::HTTPURLResponse response(std::nullopt, 200, core::HTTPHeaders{{"link", link}});
        const auto next = HubDiscovery::nextPage(response, endpoint);
        // Both sides are optional strings, so a refused link compares equal to nullopt and a wrong
        // one shows its address in the failure.
        EXPECT_EQ(next ? std::optional(next->string()) : std::nullopt, expected);
    }
    const core::HTTPURLResponse none(std::nullopt, 200, core::HTTPHeaders{});
    EXPECT_FALSE(HubDiscovery::nextPage(none, endpoint));
}

// The page at p=2 is not set on the server: getPage returns the next address for the caller to
// follow and does not fetch it.
TEST(HubDiscovery, ReturnsThePageWithItsNextLinkOverTLS) {
    FakeHub server(testsupport::LocalHTTPServer::Security::tls);
    const HubDiscovery hub = discoveryOn(server);
    server.set("/api/list",
               FakeHub::Reply{
                   200, "[1]", {{"Link", "<" + server.url("/api/list?p=2") + ">; rel=\"next\""}}});
    const HubDiscovery::Page page = hub.getPage(hub.url("api/list"), std::nullopt);
    EXPECT_EQ(page.json, core::JSONValue::array({1}));
    ASSERT_TRUE(page.next);
    EXPECT_EQ(page.next->string(), server.url("/api/list?p=2"));
}

TEST(HubDiscovery, FiltersRepositoryFiles) {
    // The extension decides, in either case of letters, and files in subdirectories are accepted.
    for (const std::string &path : std::vector<std::string>{
             "model.safetensors", "weights/part-1.safetensors", "tokenizer.model", "vocab.bpe",
             "Model.SAFETENSORS", "chat_template.jinja"}) {
        EXPECT_TRUE(HubDiscovery::isAllowedFile(path)) << path;
    }
    // A hidden name is refused at any depth, so .zorva-card.json fails despite its allowed
    // extension. The last extension counts, which rules out model.safetensors.partial. Parent
    // steps, absolute paths and backslashes are refused even before an otherwise acceptable file
    // name.
    for (const std::string &path : std::vector<std::string>{
             "README.md", "LICENSE", ".gitattributes", "sub/.cache/config.json",
             "model.safetensors.partial", "model.", "../config.json", "/etc/config.json",
             "a\\b.json", ".zorva-card.json"}) {
        EXPECT_FALSE(HubDiscovery::isAllowedFile(path)) << path;
    }
}

TEST(HubDiscovery, ReadsTheGatedFlag) {
    using core::JSONValue;
    // The flag may be a boolean or a word naming the kind of gate, and both forms mean gated.
    for (const JSONValue &yes : {JSONValue(true), JSONValue("auto"), JSONValue("manual")}) {
        EXPECT_TRUE(HubDiscovery::isGated(&yes)) << yes.serialized();
    }
    // The text false and the empty text do not count as a gate, nor do numbers, null, arrays or
    // objects, even when they contain true.
    for (const JSONValue &no :
         {JSONValue("false"), JSONValue(""), JSONValue(false), JSONValue(), JSONValue(1),
          JSONValue::array({true}), JSONValue::object({{"gated", true}})}) {
        EXPECT_FALSE(HubDiscovery::isGated(&no)) << no.serialized();
    }
    // A null pointer stands for a field that is absent from the answer.
    EXPECT_FALSE(HubDiscovery::isGated(nullptr));
}

TEST(HubDiscovery, ReadsTheRateLimitReset) {
    EXPECT_EQ(HubDiscovery::rateLimitReset(std::nullopt), std::nullopt);
    EXPECT_EQ(HubDiscovery::rateLimitReset("\"api\";r=0;t=37"), 37);
    // Parameters may be separated by commas as well as semicolons, and a wait of 200,000 seconds
    // is not shortened.
    EXPECT_EQ(HubDiscovery::rateLimitReset("r=5, t=200000"), 200000);
    EXPECT_EQ(HubDiscovery::rateLimitReset("r=0"), std::nullopt);
    // The escapes are the Arabic-Indic digits 3 and 7: only ASCII digits are read as a number.
    EXPECT_EQ(HubDiscovery::rateLimitReset("t=\u0663\u0667"), std::nullopt);
    // No upper bound, and a description even for a wait beyond any integer.
    const auto huge = HubDiscovery::rateLimitReset("t=" + std::string(40, '9'));
    ASSERT_TRUE(huge);
    // Forty nines are just under 1e40, so the value has to be held as floating point.
    EXPECT_GT(*huge, 1e39);
    EXPECT_TRUE(HubError::rateLimited(huge).errorDescription()->ends_with(" s."));
}

TEST(HubDiscovery, ConvertsErrorsIntoSystemErrors) {
    using Z = core::ZorvaError;
    const HubError limited = HubError::rateLimited(2.2);
    // The wait travels as a number beside the sentence, so a caller can schedule a retry without
    // reading the text.
    EXPECT_EQ(limited.zorvaError(), Z::rateLimited(2.2, *limited.errorDescription()));
    const HubError missing = HubError::notFound("a/b");
    EXPECT_EQ(missing.zorvaError(), Z::local(*missing.errorDescription()));
    const HubError odd = HubError::malformed("x");
    EXPECT_EQ(odd.zorvaError(), Z::local(*odd.errorDescription()));
    const HubError offline = HubError::offline("down");
    EXPECT_EQ(offline.zorvaError(), Z::network(*offline.errorDescription()));
    // Unlike the others, this one hands over its bare message, with no sentence wrapped around it.
    EXPECT_EQ(HubError::invalidQuery("Bad.").zorvaError(), Z::invalidRequest("Bad."));
    const HubError server = HubError::server(502);
    EXPECT_EQ(server.zorvaError(), Z::server(502, *server.errorDescription()));
}

} // namespace hubDiscoveryTests
} // namespace
} // namespace zorva::local
