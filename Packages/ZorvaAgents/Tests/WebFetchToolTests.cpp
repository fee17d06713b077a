/*
 * Follows a web fetch from address to text without touching the network, using a scripted fetcher
 * that returns prepared answers. WebHostPolicy is tested first, since the tool consults it for the
 * requested address, for each redirect through the validate callback, and for the final address.
 * After that come the status and content type, then decoding, HTML conversion and truncation. An
 * approval covers one host, so the redirect tests also pin down which other hosts count as the
 * same site.
 */
#include "BuiltInToolTestSupport.hpp"
#include "ServiceToolTestSupport.hpp"
#include "ZorvaAgents/Tools/WebFetchTool.hpp"
#include "ZorvaCore/Domain/Coding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace webFetchToolTests {

using core::JSONValue;
using core::URL;
using testing::callThroughRegistry;
using testing::ScriptedFetcher;
using testing::toolFailure;

// Dereferences the parse result unchecked, so pass only text that parses; a relative reference
// such as "/relative" does.
URL url(std::string_view text) {
    return *URL::parse(text);
}

TEST(WebHostPolicy, RefusesByTheFirstRuleThatMatches) {
    const std::string privateText = "Private, loopback and link-local addresses cannot be fetched.";
    const std::string local = "Local hosts cannot be fetched.";
    const std::string ambiguous = "Ambiguous numeric hosts cannot be fetched.";
    struct Case {
        const char *address;
        std::string refusal; // empty: allowed
    };
    const Case cases[] = {
        {"http://example.com/", "Only https URLs can be fetched."},
        {"example.com/page", "Only https URLs can be fetched."},
        {"HTTPS://Example.COM/", ""},
        {"https://user:pw@example.com/", "URLs that carry credentials are not allowed."},
        {"https://@example.com/", "URLs that carry credentials are not allowed."},
        {"https://example.com:8443/", "Port 8443 is not allowed; only the default https port is."},
        {"https://example.com:443/", ""},
        {"https://LOCALHOST./", local},
        {"https://printer.local/", local},
        {"https://nas.home.arpa/", local},
        {"https://db.corp/", local},
        {"https://intranet/",
         "Single-label hosts cannot be fetched; use a full public domain name."},
        {"https://127.0.0.1/", privateText},
        {"https://10.1.2.3/", privateText},
        {"https://[::1]/", privateText},
        {"https://[fe80::1]/", privateText},
        {"https://[::ffff:192.168.0.1]/", privateText},
        {"https://[fd00:ec2::254]/", privateText},
        {"https://169.254.169.254/", privateText},
        {"https://[2001:db8::1]/", ""},
        {"https://0x7f.0.0.1/", ambiguous},
        {"https://127.1/", ambiguous},
        {"https://010.0.0.1/", ambiguous},
        {"https://2130706433/", ambiguous},
        {"https://1.2.3.4/", ""},
        {"https://224.0.0.1/", privateText},
        {"https://www.example.com./page", ""},
        // Escapes in the host are read as the host they spell.
        {"https://127.0.0.1%2e/", privateText},
        {"https://%31%32%37.0.0.1/", privateText},
        {"https://LOCAL%68OST/", local},
        {"https://0x7f%2e0.0.1/", ambiguous},
        {"https://ex%61mple.com/", ""},
    };
    const WebHostPolicy policy;
    for (const auto &c : cases) {
        const auto parsed = URL::parse(c.address);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.address;
        EXPECT_EQ(policy.refusal(*parsed).value_or(""), c.refusal) << c.address;
    }
    // The port refused above under the default policy passes once it is listed.
    const WebHostPolicy withPort{{8443}};
    EXPECT_EQ(withPort.refusal(url("https://example.com:8443/")), std::nullopt);
}

TEST(WebHostPolicy, BlockedAddressesOfBothFamilies) {
    const std::pair<const char *, bool> cases[] = {
        {"1.2.3.300", true},
        {"100.64.0.1", true},
        {"100.128.0.1", false},
        {"8.8.8.8", false},
        {"0.1.2.3", true},
        {"172.16.0.1", true},
        {"172.32.0.1", false},
        {"192.0.0.8", true},
        {"192.0.2.1", true},
        {"198.18.0.1", true},
        {"198.20.0.1", false},
        {"255.255.255.255", true},
        {"::", true},
        {"::1", true},
        {"::127.0.0.1", true},
        {"::8.8.8.8", false},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"::ffff:0:127.0.0.1", true},
        {"64:ff9b::10.0.0.1", true},
        {"64:ff9b::8.8.8.8", false},
        {"fc00::1", true},
        {"2001::1", true},
        {"2001:db8::1", false},
        {"2002:c0a8:0101::1", true},
        {"2002:0808:0808::1", false},
        {"ff02::1", true},
        {"fe80::1%eth0", true},
        {"fec0::1", true},
        {"fe00::1", false},
        {"%lo", true},
        {"2606:4700::1111", false},
        {"example.com", true},
        {"", true},
    };
    for (const auto &[host, blocked] : cases) {
        EXPECT_EQ(WebHostPolicy::isBlockedAddress(host), blocked) << host;
    }
}

TEST(WebHostPolicy, NormalisedHostAndCodedForm) {
    // Case and all trailing dots go, so different spellings of a host compare equal.
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("https://WWW.Example.COM../")), "www.example.com");
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("https://[::1]/")), "::1");
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("https://./")), std::nullopt);
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("/relative")), std::nullopt);
    // Escapes are decoded before the other steps: %41 becomes "A" and is then lowered, and the
    // escaped dots are stripped like plain ones. A host made only of dots leaves nothing, so the
    // result is absent.
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("https://Ex%41mple.COM%2E%2e/")), "example.com");
    EXPECT_EQ(WebHostPolicy::normalisedHost(url("https://%2e/")), std::nullopt);
    const WebHostPolicy policy{{8443, 9443}};
    // Pins the key name and the order of the ports in the stored form.
    EXPECT_EQ(core::encode(policy).serialized(false), R"({"allowedPorts":[8443,9443]})");
    EXPECT_EQ(core::decode<WebHostPolicy>(core::encode(policy)), policy);
}

WebFetchResponse response(std::string body, std::string contentType = "text/html",
                          std::string finalURL = "https://www.example.com/page",
                          std::int64_t status = 200, bool truncated = false) {
    return {status, std::move(contentType), std::move(body), url(finalURL), truncated};
}

// The fetcher ignores the request and its limits, so a body longer than maxBytes reaches the tool
// and its own cap is what gets tested.
std::shared_ptr<const WebFetchTool> toolAnswering(WebFetchResponse answer,
                                                  std::int64_t maxBytes = 2'000'000,
                                                  std::int64_t maxCharacters = 20'000) {
    return std::make_shared<const WebFetchTool>(
        std::make_shared<ScriptedFetcher>([answer](const WebFetchRequest &) { return answer; }),
        WebHostPolicy(), maxBytes, maxCharacters, 20);
}

JSONValue fetching(std::string_view address) {
    return JSONValue::object({{"url", address}});
}

TEST(WebFetchTool, ReadsAndRefusesAddressesBeforeFetching) {
    // Any fetch would throw, and the counter checked below confirms that none was tried.
    auto fetcher = std::make_shared<ScriptedFetcher>(
        [](const WebFetchRequest &) -> WebFetchResponse { throw std::logic_error("no fetch"); });
    const WebFetchTool tool(fetcher, WebHostPolicy(), 100, 100, 20);
    // The address is trimmed before it is quoted, while the space inside it makes it invalid.
    EXPECT_EQ(toolFailure([&] { tool.preflight(fetching("  https://exa mple.com  ")); }),
              "\u201Chttps://exa mple.com\u201D is not a valid URL. Give a full address such as "
              "https://example.com/page.");
    // A url that is not a string is treated as empty rather than reported as a type error.
    EXPECT_EQ(toolFailure([&] {
                  tool.preflight(JSONValue::object({{"url", 5}}));
              }),
              "\u201C\u201D is not a valid URL. Give a full address such as "
              "https://example.com/page.");
    // An address without a host is not a valid address, whatever its scheme.
    for (const char *hostless : {"https://", "https:///page", "https://./", "https://:443/"}) {
        EXPECT_EQ(toolFailure([&] { tool.preflight(fetching(hostless)); }),
                  "\u201C" + std::string(hostless) +
                      "\u201D is not a valid URL. Give a full address such as "
                      "https://example.com/page.")
            << hostless;
    }
    // run() applies the policy itself and does not rely on preflight() having been called.
    EXPECT_EQ(toolFailure([&] { (void)tool.run(fetching("http://example.com/"), {}, {}); }),
              "Only https URLs can be fetched.");
    EXPECT_EQ(fetcher->fetches, 0);
    // The scope is the normalised host, so an approval does not depend on path, case or a trailing
    // dot.
    EXPECT_EQ(tool.approvalScope(fetching(" https://WWW.Example.com./x ")), "www.example.com");
    EXPECT_EQ(tool.approvalScope(fetching("nope nope")), std::nullopt);
    // The summary is shown to the user, so the key's value is masked while the rest of the address
    // stays readable.
    EXPECT_EQ(
        tool.approvalSummary(fetching("https://example.com/?api_key=sk-abcdefghijklmnopqrstuvwx")),
        "Fetch https://example.com/?api_key=\u2022\u2022\u2022 \u2014 the address is sent to "
        "example.com");
    // Longer than the 20 given to the fetcher, so the fetcher's own limit runs out first.
    EXPECT_EQ(tool.timeout(), 30);
    EXPECT_TRUE(tool.isIdempotent());
    EXPECT_EQ(tool.permission(), PermissionLevel::externalNetwork);
}

TEST(WebFetchTool, TheRequestCarriesLimitsAndAHopCheck) {
    // Keeps a copy of the request, so that its validate callback can be called after run() has
    // returned.
    std::optional<WebFetchRequest> seen;
    const auto fetcher = std::make_shared<ScriptedFetcher>([&](const WebFetchRequest &request) {
        seen = request;
        return response("hi", "text/plain", "https://example.com/page");
    });
    const WebFetchTool tool(fetcher, WebHostPolicy(), 1'234, 100, 7.5);
    (void)tool.run(fetching("https://www.example.com/start"), {}, {});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->url.string(), "https://www.example.com/start");
    EXPECT_EQ(seen->maxBytes, 1'234);
    EXPECT_EQ(seen->timeout, 7.5);
    EXPECT_EQ(seen->validate(url("https://example.com/other")), std::nullopt);
    EXPECT_EQ(seen->validate(url("https://www.example.com/other")), std::nullopt);
    EXPECT_EQ(seen->validate(url("https://cdn.example.net/x")),
              "The page redirects to another website (cdn.example.net), which is not covered by "
              "the approval for www.example.com. Call web_fetch on that address if it is needed.");
    // Being on the approved site is not enough: each hop must also pass the host policy.
    EXPECT_EQ(seen->validate(url("http://example.com/")), "Only https URLs can be fetched.");
}

TEST(WebFetchTool, FailsOnTheFinalAddressStatusAndType) {
    struct Case {
        WebFetchResponse answer;
        std::string failure;
    };
    const Case cases[] = {
        {response("x", "text/html", "https://10.0.0.1/"),
         "The page redirected to an address that is not allowed. Private, loopback and "
         "link-local addresses cannot be fetched."},
        {response("x", "text/html", "https://other.example.net/"),
         "The page redirects to another website (other.example.net), which is not covered by the "
         "approval for www.example.com. Call web_fetch on that address if it is needed."},
        {response("x", "text/html", "https://www.example.com/", 404),
         "The server answered HTTP 404."},
        {response("x", "text/html", "https://www.example.com/", 302),
         "The server answered HTTP 302."},
        {response("x", "Image/PNG; name=" + std::string(80, 'n')),
         "This address serves \u201CImage/PNG; name=" + std::string(44, 'n') +
             "\u201D, which is not text."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toolFailure([&] {
                      (void)toolAnswering(c.answer)->run(fetching("https://www.example.com/"), {},
                                                         {});
                  }),
                  c.failure);
    }
}

TEST(WebFetchTool, DecodesTextAndConvertsHTML) {
    struct Case {
        const char *name;
        WebFetchResponse answer;
        std::string text;
    };
    // The URL line shows the final address, not the requested one, and the title line appears only
    // when the page has a title. HTML is recognised by its content even when labelled text/plain,
    // and a missing type is read as text. The byte E9 is "é" in Latin-1 but an incomplete sequence
    // in UTF-8, so without a charset it becomes U+FFFD.
    const Case cases[] = {
        {"json", response(R"({"a": 1})", "application/json"),
         "URL: https://www.example.com/page\n\n{\"a\": 1}"},
        {"html", response("<html><head><title>T&amp;C</title></head><body><p>Hi</p></body></html>"),
         "URL: https://www.example.com/page\nTitle: T&C\n\nHi"},
        {"sniffed", response("<!doctype><HTML><body>Yo</body></HTML>", "text/plain"),
         "URL: https://www.example.com/page\n\nYo"},
        {"no type", response("plain", ""), "URL: https://www.example.com/page\n\nplain"},
        {"latin-1", response("caf\xE9", "text/plain; charset=ISO-8859-1"),
         "URL: https://www.example.com/page\n\ncaf\u00E9"},
        {"broken utf-8", response("caf\xE9", "text/plain"),
         "URL: https://www.example.com/page\n\ncaf\uFFFD"},
    };
    for (const auto &c : cases) {
        const auto output =
            callThroughRegistry(toolAnswering(c.answer), fetching("https://www.example.com/"));
        EXPECT_EQ(output.text, c.text) << c.name;
        EXPECT_FALSE(output.truncated) << c.name;
    }
}

TEST(WebFetchTool, TruncatesAtTheByteAndCharacterCaps) {
    const auto run = [](WebFetchResponse answer, std::int64_t maxBytes,
                        std::int64_t maxCharacters) {
        return toolAnswering(std::move(answer), maxBytes, maxCharacters)
            ->run(fetching("https://www.example.com/"), {}, {});
    };
    const std::string prefix = "URL: https://www.example.com/page\n\n";
    // Each "e" with its combining accent counts as one character, so these six code points exactly
    // fill a cap of 3. Reaching the cap is not truncation; the extra "e" in the next case is.
    const auto exact = run(response("e\u0301e\u0301e\u0301", "text/plain"), 100, 3);
    EXPECT_EQ(exact.text, prefix + "e\u0301e\u0301e\u0301");
    EXPECT_FALSE(exact.truncated);
    const auto over = run(response("e\u0301e\u0301e\u0301e", "text/plain"), 100, 3);
    EXPECT_EQ(over.text, prefix + "e\u0301e\u0301e\u0301\n[\u2026 page truncated]");
    EXPECT_TRUE(over.truncated);
    // Six bytes against a cap of 4 keep "abcd", and the character cap of 100 plays no part.
    const auto bytes = run(response("abcdef", "text/plain"), 4, 100);
    EXPECT_EQ(bytes.text, prefix + "abcd\n[\u2026 page truncated]");
    EXPECT_TRUE(bytes.truncated);
    // Two bytes fit under both caps, so the flag can only come from the fetcher's own report.
    const auto reported =
        run(response("ab", "text/plain", "https://www.example.com/page", 200, true), 4, 100);
    EXPECT_TRUE(reported.truncated);
}

TEST(WebFetchTool, SameSite) {
    EXPECT_TRUE(WebFetchTool::sameSite("www.example.com", "example.com"));
    EXPECT_TRUE(WebFetchTool::sameSite("example.com", "www.example.com"));
    EXPECT_FALSE(WebFetchTool::sameSite("", ""));
    EXPECT_FALSE(WebFetchTool::sameSite("example.com", "sub.example.com"));
}

} // namespace webFetchToolTests
} // namespace
} // namespace zorva::agents
