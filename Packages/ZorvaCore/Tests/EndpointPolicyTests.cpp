/*
 * Table-driven checks of the rules deciding where requests may go: which typed addresses pass
 * validation, which hosts count as local, and which redirects are followed. Refusals from the
 * validator are compared by error case and by full text, so rewording a message there means
 * changing the strings here. Local hosts matter because plain HTTP passes only when the caller
 * allows it and the host is local. The redirect checks first put URL pairs to the static rule,
 * then run the policy object with full requests to see that a permitted request comes back intact.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/EndpointPolicy.hpp"
#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace endpointPolicyTests {

constexpr auto refused = InsecureHTTP::refused;
constexpr auto allowed = InsecureHTTP::allowedOnLocalNetwork;

const std::string fullURL = "Enter a full URL such as https://api.example.com/v1.";
const std::string credentials = "Do not put credentials in the URL; use the API key field.";
const std::string unencrypted = "Plain HTTP sends your prompts and key unencrypted. Use https, or "
                                "explicitly allow insecure HTTP for a server on your own network.";
const std::string otherScheme = "Only https (or local http) endpoints are supported.";
std::string notLocal(const std::string &host) {
    return "Plain HTTP is only allowed for servers on your local network. Use https for \u201C" +
           host + "\u201D.";
}

TEST(EndpointPolicy, AcceptsHTTPSAndLocalHTTPOnly) {
    struct Case {
        std::string address;
        InsecureHTTP insecureHTTP;
        std::string accepted; // the returned URL's text; empty when refused
        // The defaults let accepted rows stop after three values; only refused rows spell out the
        // error case and message.
        ZorvaError::Case refusal = ZorvaError::Case::invalidRequest;
        std::string message = {};
    };
    using enum ZorvaError::Case;
    // Some rows pin the order of the checks. An ftp address with a user name gets the credentials
    // message, not the scheme one, and localhost:8080/v1 is told to give a full URL rather than
    // that its scheme is unsupported. A local http address still fails when insecure HTTP is
    // refused. Accepted text loses its surrounding whitespace but keeps its letter case.
    const std::vector<Case> cases{
        {"https://api.example.com/v1", refused, "https://api.example.com/v1"},
        {"  https://api.example.com:8443/v1?x=1 \n", refused,
         "https://api.example.com:8443/v1?x=1"},
        {"HTTPS://Api.Example.com", refused, "HTTPS://Api.Example.com"},
        {"http://192.168.1.20:11434/v1", allowed, "http://192.168.1.20:11434/v1"},
        {"http://localhost:8080", allowed, "http://localhost:8080"},
        {"http://[::1]:8080/v1", allowed, "http://[::1]:8080/v1"},
        {"http://192.168.1.20/v1", refused, "", insecureEndpoint, unencrypted},
        {"http://api.example.com/v1", allowed, "", insecureEndpoint, notLocal("api.example.com")},
        {"http://8.8.8.8/v1", allowed, "", insecureEndpoint, notLocal("8.8.8.8")},
        {"https://user@api.example.com/v1", refused, "", invalidRequest, credentials},
        {"https://:secret@api.example.com/v1", refused, "", invalidRequest, credentials},
        {"ftp://user:pw@files.example.com", allowed, "", invalidRequest, credentials},
        {"ftp://files.example.com", allowed, "", invalidRequest, otherScheme},
        {"ws://localhost:8080", allowed, "", invalidRequest, otherScheme},
        {"api.example.com/v1", refused, "", invalidRequest, fullURL},
        {"localhost:8080/v1", allowed, "", invalidRequest, fullURL},
        {"https://", refused, "", invalidRequest, fullURL},
        {"https:///v1", refused, "", invalidRequest, fullURL},
        {"", refused, "", invalidRequest, fullURL},
        {"https://exa mple.com", refused, "", invalidRequest, fullURL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // An accepted row is validated outside the try block, so an unexpected refusal escapes as
        // an exception and fails the test.
        if (!c.accepted.empty()) {
            EXPECT_EQ(EndpointPolicy::validate(c.address, c.insecureHTTP).string(), c.accepted);
            continue;
        }
        try {
            (void)EndpointPolicy::validate(c.address, c.insecureHTTP);
            // Reached only if validate returned normally. Without it, a wrongly accepted address
            // would pass unnoticed, since the expectations below run only in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error.errorCase(), c.refusal);
            EXPECT_EQ(error.text(), c.message);
        }
    }
}

TEST(EndpointPolicy, LocalHostsAreNamedOrPrivateIPv4) {
    for (const std::string host :
         {"localhost", "LOCALHOST", "printer.local", "Printer.LOCAL", "::1", "[::1]", "10.0.0.1",
          "127.0.0.1", "100.64.0.1", "100.127.255.255", "169.254.1.1", "172.16.0.1",
          "172.31.255.255", "192.168.0.1", "0.0.0.0.local"}) {
        EXPECT_TRUE(EndpointPolicy::isLocalHost(host)) << host;
    }
    // Near misses: addresses just outside each range, octets with leading zeros or above 255, too
    // few or too many parts, and a letter O in place of a zero. Of the IPv6 forms only ::1 counts
    // as local, so fe80::1 and the mapped loopback address are refused here.
    for (const std::string host : {"local",       "localhost.example.com",
                                   "100.128.0.1", "100.63.255.255",
                                   "169.253.0.1", "172.15.0.1",
                                   "172.32.0.1",  "192.169.0.1",
                                   "203.0.113.5", "0.0.0.0",
                                   "8.8.8.8",     "010.0.0.1",
                                   "10.0.0.01",   "10.0.0.256",
                                   "10.0.0.1000", "10.0.0",
                                   "10.0.0.1.5",  "10..0.1",
                                   "10.0.0.",     "1O.0.0.1",
                                   "fe80::1",     "::ffff:127.0.0.1",
                                   "2130706433",  ""}) {
        EXPECT_FALSE(EndpointPolicy::isLocalHost(host)) << host;
    }
}

// Calling value() throws when the text does not parse, so a mistyped row stops the test instead of
// comparing an empty URL. Even /relative has to parse for its row to reach the policy.
URL url(const std::string &text) {
    return URL::parse(text).value();
}

TEST(SameOriginRedirectPolicy, FollowsOnlyWithinTheSameOrigin) {
    struct Case {
        std::string from;
        std::string to;
        bool follows;
    };
    // Moving from http to https on the same host is followed even when the port changes, as from
    // 8080 to 8443. Between two https URLs the ports must match as written: an explicit 443 and a
    // missing port count as different. Host case is ignored, a subdomain is another host, and a
    // step down to http is refused.
    const std::vector<Case> cases{
        {"https://h.example/a", "https://h.example/b?x=1", true},
        {"http://h.example/a", "https://h.example/a", true},
        {"https://h.example/a", "https://H.EXAMPLE/b", true},
        {"http://h.example:8080/a", "https://h.example:8443/a", true},
        {"http://h.example/a", "http://h.example/b", true},
        {"https://h.example/a", "http://h.example/a", false},
        {"HTTPS://h.example/a", "http://h.example/a", false},
        {"https://h.example/a", "https://other.example/a", false},
        {"https://h.example/a", "https://api.h.example/a", false},
        {"https://h.example:8443/a", "https://h.example:9443/a", false},
        {"https://h.example:443/a", "https://h.example/a", false},
        {"https://h.example/a", "https://h.example:443/a", false},
        {"http://h.example:8080/a", "https://h.example:8080/a", true},
        {"https://h.example/a", "/relative", false},
        {"https://h.example/a", "h.example/a", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(SameOriginRedirectPolicy::allows(url(c.from), url(c.to)), c.follows);
    }
    // A missing URL on either side means the origins cannot be compared, and the answer is no.
    EXPECT_FALSE(SameOriginRedirectPolicy::allows(std::nullopt, url("https://h/")));
    EXPECT_FALSE(SameOriginRedirectPolicy::allows(url("https://h/"), std::nullopt));
}

TEST(SameOriginRedirectPolicy, HandsBackTheProposedRequestUnchanged) {
    const SameOriginRedirectPolicy policy;
    URLRequest original(url("https://h.example/start"));
    URLRequest proposed(url("https://h.example/next"));
    // Method, body and both headers are set on the proposed request only, so finding them in the
    // result shows that it came from there and not from the original.
    proposed.httpMethod = "POST";
    proposed.httpBody = "{}";
    proposed.setValue("Bearer abc", "Authorization");
    proposed.setValue("1", "X-Carried");

    const HTTPURLResponse redirect(url("https://h.example/start"), 307, {});
    const auto followed = policy.willPerformHTTPRedirection(redirect, original, proposed);
    // A fatal assertion, because the lines below dereference the result.
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->url, proposed.url);
    EXPECT_EQ(followed->httpMethod, "POST");
    EXPECT_EQ(followed->httpBody, "{}");
    EXPECT_EQ(followed->headerFields, proposed.headerFields);

    // Without a URL on the response the task's original request is the origin.
    const HTTPURLResponse anonymous(std::nullopt, 302, {});
    EXPECT_TRUE(policy.willPerformHTTPRedirection(anonymous, original, proposed));
    // Only the original request's host differs from the call above, so this refusal shows that the
    // original is really consulted when the response has no URL.
    EXPECT_FALSE(
        policy.willPerformHTTPRedirection(anonymous, URLRequest(url("https://other/")), proposed));
}

} // namespace endpointPolicyTests
} // namespace
} // namespace zorva::core
