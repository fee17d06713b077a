#include "ZorvaCore/Transport/URL.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {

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

} // namespace
} // namespace zorva::core
