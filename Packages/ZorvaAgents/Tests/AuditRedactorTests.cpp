/*
 * Checks how tool arguments are masked and shortened. Values under sensitive field names, and
 * assignments to such names inside ordinary text, turn into three bullets; long strings are cut
 * and followed by their full length. The tests go from the name rule to text, then to whole JSON
 * values, and end with the one-line summary, which applies the same masking, and a very deep
 * value.
 */
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace auditRedactorTests {

using core::JSONValue;
using core::testing::json;

TEST(AuditRedactor, SensitiveFieldNames) {
    // Case and separators do not matter, and a sensitive word may be one part of a longer name, as
    // in client_secret.
    for (const char *name : {"apiKey", "api_key", "X-Api-Key", "APIKEY", "accessToken",
                             "client_secret", "Authorization", "sessionId", "Pass_Word"}) {
        EXPECT_TRUE(AuditRedactor::isSensitive(name)) << name;
    }
    // Near misses stay readable: a sensitive word buried in another (monkey, author), a plural
    // (tokens), or one with a digit after it (key2).
    for (const char *name :
         {"keyboard", "monkey", "author", "tokens", "passwords", "key2", "oauth2Token", "", "--"}) {
        EXPECT_FALSE(AuditRedactor::isSensitive(name)) << name;
    }
}

TEST(AuditRedactor, TextAssignments) {
    struct Case {
        const char *given;
        const char *expected;
    };
    // Quotes around a value are kept, and a comma ends it. A value of five characters is left
    // alone while one of nine is masked. "my_token" counts as a token, "mytoken" does not.
    const Case cases[] = {
        {"token=abcdef123", "token=\u2022\u2022\u2022"},
        {"token='abcdef123'", "token='\u2022\u2022\u2022'"},
        {"pwd=abcde", "pwd=abcde"},
        {"mytoken=abcdef123", "mytoken=abcdef123"},
        {"my_token: abcdef123, next", "my_token: \u2022\u2022\u2022, next"},
        {"plain text", "plain text"},
    };
    for (const auto &c : cases) {
        // The string_view picks the overload for text; the other one takes a JSONValue.
        EXPECT_EQ(AuditRedactor::redact(std::string_view(c.given)), c.expected) << c.given;
    }
}

TEST(AuditRedactor, ValuesAreMaskedAndCut) {
    // The limit is inclusive: five characters fit into 5, while six are cut to five and the note
    // gives the full length of 6.
    EXPECT_EQ(AuditRedactor::redact(JSONValue("abcde"), 5), JSONValue("abcde"));
    EXPECT_EQ(AuditRedactor::redact(JSONValue("abcdef"), 5),
              JSONValue("abcde\u2026 (6 characters)"));
    EXPECT_EQ(AuditRedactor::redact(JSONValue("abc"), 0), JSONValue("\u2026 (3 characters)"));
    // Nothing is longer than the limit here, so even a limit of 0 adds no note to an empty string.
    EXPECT_EQ(AuditRedactor::redact(JSONValue(""), 0), JSONValue(""));
    // The length is counted after masking.
    EXPECT_EQ(AuditRedactor::redact(JSONValue("token=" + std::string(30, 'a')), 10),
              JSONValue("token=\u2022\u2022\u2022"));

    // A sensitive name masks its whole value, be it an object, a list or a number, but null stays
    // null. The limit is 9: "token=•••" has exactly 9 characters and stays whole, while the 14 of
    // "long text here" are cut to "long text".
    const auto redacted =
        AuditRedactor::redact(json(R"({"apiKey": {"nested": 1}, "password": null, "secret": 5,
                 "list": [{"note": "token=abcdef123", "n": 3, "b": true}],
                 "options": {"auth": [1, 2], "depth": "long text here"}})"),
                              9);
    // The js delimiter is needed because the expected text contains a bracket followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(redacted, json(R"js({"apiKey": "•••", "password": null, "secret": "•••",
                                 "list": [{"note": "token=•••", "n": 3, "b": true}],
                                 "options": {"auth": "•••",
                                             "depth": "long text… (14 characters)"}})js"));
}

TEST(AuditRedactor, Summaries) {
    // Arguments that are no object, or an empty one, leave just the tool's name.
    for (const char *arguments : {"[1]", R"("x")", "{}"}) {
        EXPECT_EQ(AuditRedactor::summary("probe", json(arguments)), "Run probe") << arguments;
    }
    // At most six fields are shown, in key order with capitals first: Zeta leads, and g and h fall
    // away. The line break in Zeta's value becomes a space.
    EXPECT_EQ(AuditRedactor::summary(
                  "probe", json(R"({"h": 1, "g": 2, "f": 3, "e": 4, "d": 5, "c": 6, "alpha": 7,
                                    "Zeta": "a\nb"})")),
              "Run probe with Zeta: a b, alpha: 7, c: 6, d: 5, e: 4, f: 3");
    // Nested values appear as compact JSON with sorted keys.
    EXPECT_EQ(AuditRedactor::summary("probe", json(R"({"o": {"b": 1, "a": [true]}, "key": 1})")),
              "Run probe with key: \u2022\u2022\u2022, o: {\"a\":[true],\"b\":1}");

    auto four = json("{}");
    // Three cut strings of 120 + note, together with their names, pass 400 characters.
    for (const char *name : {"a", "b", "c", "d"}) {
        four.set(name, std::string(200, 'x'));
    }
    const auto cutSummary = AuditRedactor::summary("t", four);
    // 400 characters are kept and the ellipsis makes 401.
    EXPECT_EQ(core::text::characterCount(cutSummary), 401U);
    // The ellipsis is one character but three bytes in UTF-8, and substr counts bytes.
    EXPECT_EQ(cutSummary.substr(cutSummary.size() - 3), "\u2026");
}

// Values built in code are not held to the parser's depth limit: the walk keeps no frame per
// level.
TEST(AuditRedactor, DeeplyNestedValuesAreRedactedWhole) {
    constexpr int depth = 5000;
    JSONValue value = JSONValue::object({{"password", "hunter22"}, {"note", "token=abcdef123"}});
    for (int level = 0; level < depth; ++level) {
        if (level % 2 == 0) {
            JSONValue::Array array;
            // The value is moved into its new parent. An initializer list would copy the whole
            // nesting again at every level.
            array.push_back(std::move(value));
            array.emplace_back("x");
            value = JSONValue(std::move(array));
        } else {
            JSONValue::Object object;
            object.emplace("inner", std::move(value));
            object.emplace("n", level);
            value = JSONValue(std::move(object));
        }
    }
    // The 2000 limits the length of strings, not the depth, so nothing is cut here.
    const auto redacted = AuditRedactor::redact(value, 2000);
    const JSONValue *at = &redacted;
    // Level 4999 was wrapped last and is the outermost, so the walk counts down. Odd levels are
    // objects, even ones lists.
    for (int level = depth - 1; level >= 0 && at; --level) {
        if (level % 2 == 0) {
            ASSERT_TRUE(at->arrayValue()) << level;
            // Two entries at each level show that the sibling next to the nested value was kept
            // too.
            ASSERT_EQ(at->arrayValue()->size(), 2U) << level;
            at = &at->arrayValue()->front();
        } else {
            ASSERT_TRUE(at->objectValue()) << level;
            ASSERT_EQ(at->objectValue()->size(), 2U) << level;
            at = at->objectValue()->contains("inner") ? &at->objectValue()->at("inner") : nullptr;
        }
    }
    // Null here means that some object on the way had lost its "inner" entry.
    ASSERT_TRUE(at);
    const auto *innermost = at->objectValue();
    ASSERT_TRUE(innermost);
    EXPECT_EQ(*innermost->at("password").stringValue(), "\u2022\u2022\u2022");
    EXPECT_EQ(*innermost->at("note").stringValue(), "token=\u2022\u2022\u2022");
}

} // namespace auditRedactorTests
} // namespace
} // namespace zorva::agents
