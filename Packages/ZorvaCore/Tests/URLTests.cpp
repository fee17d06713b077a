/*
 * Runs the URL type and resolvedURL through tables of inputs and expected results. Parsing is
 * checked part by part. The editing tests start from a parsed base, compare the whole resulting
 * text, then parse text again to see that no part spilled into another. They dereference the
 * parsed base unchecked, so a base in their tables must itself parse.
 */
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace zorva::core {
namespace {
namespace uRLTests {

struct Parsed {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(URL, SplitsAddressesIntoTheirParts) {
    using std::nullopt;
    const std::vector<std::pair<std::string, Parsed>> cases{
        {"https://api.example.com:8443/v1/chat?x=1&y=2#top",
         {"https", nullopt, nullopt, "api.example.com", 8443, "/v1/chat", "x=1&y=2", "top"}},
        {"HTTP://Example.COM",
         {"HTTP", nullopt, nullopt, "Example.COM", nullopt, "", nullopt, nullopt}},
        {"http://[::1]:8080/", {"http", nullopt, nullopt, "::1", 8080, "/", nullopt, nullopt}},
        {"https://user:pw@h/p", {"https", "user", "pw", "h", nullopt, "/p", nullopt, nullopt}},
        {"https://@h/", {"https", "", nullopt, "h", nullopt, "/", nullopt, nullopt}},
        {"https://h:/", {"https", nullopt, nullopt, "h", nullopt, "/", nullopt, nullopt}},
        {"https://h:443", {"https", nullopt, nullopt, "h", 443, "", nullopt, nullopt}},
        {"api.example.com/v1",
         {nullopt, nullopt, nullopt, nullopt, nullopt, "api.example.com/v1", nullopt, nullopt}},
        {"localhost:8080/v1",
         {"localhost", nullopt, nullopt, nullopt, nullopt, "8080/v1", nullopt, nullopt}},
        {"file:///tmp/x", {"file", nullopt, nullopt, "", nullopt, "/tmp/x", nullopt, nullopt}},
        {"https://h/a%20b", {"https", nullopt, nullopt, "h", nullopt, "/a%20b", nullopt, nullopt}},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto url = URL::parse(text);
        ASSERT_TRUE(url);
        // The text must come back byte for byte, so letter case, a bare port colon and escapes
        // survive parsing unnormalised.
        EXPECT_EQ(url->string(), text);
        EXPECT_EQ(url->scheme(), expected.scheme);
        EXPECT_EQ(url->user(), expected.user);
        EXPECT_EQ(url->password(), expected.password);
        EXPECT_EQ(url->host(), expected.host);
        EXPECT_EQ(url->port(), expected.port);
        EXPECT_EQ(url->path(), expected.path);
        EXPECT_EQ(url->query(), expected.query);
        EXPECT_EQ(url->fragment(), expected.fragment);
    }
}

// Anything the HTTP client might read differently is refused rather than guessed at.
TEST(URL, RefusesTextOutsideTheSyntax) {
    // The rows cover blanks, control and non-ASCII bytes, a port above 65535 or with a letter in
    // it, a second @, escapes without two hex digits, a backslash, a bracket left open or followed
    // by text, and a scheme that starts with a digit.
    for (const std::string text : {
             " https://h/",
             "https://h/\n",
             "https://a b/",
             "https://h:99999/",
             "https://h:8a/",
             "https://a@b@c/",
             "https://h/%zz",
             "https://h/%2",
             "https://evil\\@good/",
             "https://h/\x7F",
             "https://h/caf\xC3\xA9",
             "https://[::1/",
             "https://[::1]x/",
             "1http://h/",
             "https://h/<script>",
             "https://h/\"",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text));
    }
}

TEST(URL, AppendsAPathComponentWithOneSlashKeepingTheQuery) {
    // Slashes where base and component meet collapse to one. The component is plain text, so its ?
    // # and % are escaped, while its own slashes still separate segments. With an empty base the
    // colon in the first segment is escaped too, since "http:evil" would read back as a scheme;
    // after a slash it stays.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"https://h/v1", "chat/completions", "https://h/v1/chat/completions"},
        {"https://h/v1/", "models", "https://h/v1/models"},
        {"https://h/v1//", "/models", "https://h/v1/models"},
        {"https://h", "models", "https://h/models"},
        {"https://h:8443/", "models", "https://h:8443/models"},
        {"https://h/v1?api-version=2&x=1#f", "models", "https://h/v1/models?api-version=2&x=1#f"},
        {"https://h/v1", "a b?c#d%e", "https://h/v1/a%20b%3Fc%23d%25e"},
        {"https://h/v1", "org/model:free", "https://h/v1/org/model:free"},
        {"v1", "models", "v1/models"},
        {"", "http:evil/a:b", "http%3Aevil/a:b"},
        {"", ":x", "%3Ax"},
    };
    for (const auto &[base, component, expected] : cases) {
        SCOPED_TRACE(base + " + " + component);
        const auto url = URL::parse(base)->appendingPathComponent(component);
        EXPECT_EQ(url.string(), expected);
        // An unescaped ? in the component would come back here as a query and differ from what the
        // edited URL reports.
        const auto reparsed = URL::parse(url.string());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->path(), url.path());
        EXPECT_EQ(reparsed->query(), url.query());
        EXPECT_EQ(reparsed->host(), url.host());
    }
}

TEST(URL, RemovesTheLastPathComponent) {
    // A trailing slash goes with the component before it. Where there is a host the path stops at
    // "/", even if it began empty; a relative path shrinks to nothing.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://h/v1/chat", "https://h/v1"},
        {"https://h/v1/chat/", "https://h/v1"},
        {"https://h/v1", "https://h/"},
        {"https://h/", "https://h/"},
        {"https://h", "https://h/"},
        {"https://h/a/b?q=1#f", "https://h/a?q=1#f"},
        {"a/b", "a"},
        {"a", ""},
    };
    for (const auto &[base, expected] : cases) {
        SCOPED_TRACE(base);
        const auto url = URL::parse(base)->deletingLastPathComponent();
        EXPECT_EQ(url.string(), expected);
        EXPECT_EQ(URL::parse(expected)->path(), url.path());
    }
}

// Query values come from servers (page cursors): none may add an item, a fragment or a path.
TEST(URL, AppendsEscapedQueryItems) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    // New items join an existing query with & and stay ahead of the fragment. An empty value still
    // writes its equals sign.
    const std::vector<std::tuple<std::string, Items, std::string>> cases{
        {"https://h/v1/models", {{"limit", "1000"}}, "https://h/v1/models?limit=1000"},
        {"https://h/m?alt=sse#f",
         {{"a b", "x&y=z#w/v?"}},
         "https://h/m?alt=sse&a%20b=x%26y%3Dz%23w%2Fv%3F#f"},
        {"https://h/m",
         {{"t", "Ab-._~"}, {"u", "caf\u00e9"}, {"e", ""}},
         "https://h/m?t=Ab-._~&u=caf%C3%A9&e="},
    };
    for (const auto &[base, items, expected] : cases) {
        SCOPED_TRACE(base);
        const auto url = URL::parse(base)->appendingQueryItems(items);
        EXPECT_EQ(url.string(), expected);
        const auto reparsed = URL::parse(url.string());
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->query(), url.query());
        EXPECT_EQ(reparsed->path(), url.path());
        EXPECT_EQ(reparsed->fragment(), url.fragment());
    }
}

TEST(URL, DecodesPercentEscapesLeavingMalformedOnesAsWritten) {
    // A lone byte FF is not UTF-8 and turns into U+FFFD. %2F decodes to a slash, so decoding a
    // path before splitting it would add segments.
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1%2e", "127.0.0.1."},
        {"%31%32%37", "127"},
        {"caf%C3%A9", "caf\u00e9"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%ff", "\uFFFD"},
        {"a%2Fb", "a/b"},
    };
    for (const auto &[text, decoded] : cases) {
        EXPECT_EQ(URL::percentDecoded(text), decoded) << text;
    }
}

// The examples of RFC 3986 section 5.4, and references that cannot resolve.
TEST(URL, ResolvesReferences) {
    const auto base = URL::parse("http://a/b/c/d;p?q").value();
    // A relative path replaces d;p, the last segment of the base. An empty reference keeps path
    // and query, ?y replaces only the query, and a .. beyond the root is dropped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (const auto &[reference, expected] : cases) {
        SCOPED_TRACE(reference);
        const auto resolved = resolvedURL(base, reference);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->string(), expected);
    }
    // The base has a host but an empty path, so the merge has to supply the slash between them.
    EXPECT_EQ(resolvedURL(*URL::parse("https://h:8443"), "api/models?x=1")->string(),
              "https://h:8443/api/models?x=1");
    // Dot segments that leave "//" at the start of a path without authority make no host.
    const auto hostless = resolvedURL(*URL::parse("mailto:a"), "/..//evil.example/x");
    ASSERT_TRUE(hostless);
    // The path came out as //evil.example/x, which right after "mailto:" would read as a host, so
    // "/." goes in front.
    EXPECT_EQ(hostless->string(), "mailto:/.//evil.example/x");
    EXPECT_FALSE(hostless->host());
    // The reference's empty fragment is kept as a bare #, and the base's own fragment is not
    // carried over.
    EXPECT_EQ(resolvedURL(*URL::parse("N:#/J"), "/.//.#")->string(), "N:/.//#");
    EXPECT_FALSE(resolvedURL(base, "a b"));
    // A base without a scheme cannot give an absolute URL.
    EXPECT_FALSE(resolvedURL(*URL::parse("/relative"), "g"));
}

} // namespace uRLTests
} // namespace
} // namespace zorva::core
