#include "BuiltInToolTestSupport.hpp"
#include "ZorvaAgents/Tools/BoundedRegex.hpp"
#include "ZorvaAgents/Tools/RegexExtractTool.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace regexExtractToolTests {

using core::JSONValue;
using testing::callThroughRegistry;
using testing::toolFailure;

std::string regexCall(const JSONValue &arguments, double timeLimit = 0.5) {
    return callThroughRegistry(std::make_shared<const RegexExtractTool>(timeLimit), arguments).text;
}

TEST(BoundedRegex, RefusesNestedRepeatsOnly) {
    struct Case {
        const char *pattern;
        bool catastrophic;
    };
    const Case cases[] = {
        {"(a+)+", true},      {"(\\d+)*", true},   {"((a+)b)*", true}, {"(a{1,20})+", true},
        {"(a{3,})+", true},   {"([a-z]+)*", true}, {"(a|b)*", false},  {"(ab)+", false},
        {"(a{2,5})+", false}, {"a+b+", false},     {"(a+)?", false},   {"[(]+", false},
        {"\\(a+\\)+", false}, {"(a\\+)+", false},  {"(a", false},      {"a)+", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BoundedRegex::looksCatastrophic(c.pattern), c.catastrophic) << c.pattern;
    }
}

TEST(BoundedRegex, MatchesCarryGroupsAndUTF16Locations) {
    const auto found = BoundedRegex::matches("(x)?(é|y)", "😀é xy", false, 10, 0.5, true);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].text, "é");
    EXPECT_EQ(found[0].location, 2); // the emoji is two UTF-16 units
    EXPECT_EQ(found[0].groups, (std::vector<std::optional<std::string>>{"é", std::nullopt, "é"}));
    EXPECT_EQ(found[1].text, "xy");
    EXPECT_EQ(found[1].location, 4);
    EXPECT_EQ(BoundedRegex::matches("ABC", "xabc", true, 5, 0.5, true).size(), 1U);
    EXPECT_TRUE(BoundedRegex::matches("ABC", "xabc", false, 5, 0.5, true).empty());
}

TEST(BoundedRegex, LimitsComeBeforeCompiling) {
    const std::string longest(BoundedRegex::maxInputCharacters, 'a');
    EXPECT_EQ(BoundedRegex::matches("b", longest, false, 1, 0.5, true).size(), 0U);
    EXPECT_EQ(
        toolFailure([&] { (void)BoundedRegex::matches("b", longest + "a", false, 1, 0.5, true); }),
        "The text has 200001 characters; regular expressions are limited to 200000. Work "
        "on a part of it.");
    // Characters, not bytes: 200,000 letters with a combining mark each still fit.
    std::string marked;
    for (std::size_t i = 0; i < BoundedRegex::maxInputCharacters; ++i) {
        marked += "e\u0301";
    }
    EXPECT_EQ(BoundedRegex::matches("e", marked, false, 5, 0.5, true).size(), 5U);
    EXPECT_EQ(toolFailure([] { (void)BoundedRegex::matches("", "a", false, 1, 0.5, true); }),
              "The pattern must have between 1 and 500 characters.");
    EXPECT_EQ(toolFailure([] {
                  (void)BoundedRegex::matches(std::string(501, 'a'), "a", false, 1, 0.5, true);
              }),
              "The pattern must have between 1 and 500 characters.");
    EXPECT_EQ(
        toolFailure([] { (void)BoundedRegex::matches("(a+)+$", "aaa", false, 1, 0.5, true); }),
        "This pattern nests a repeat inside a repeated group (like (a+)+), which can take "
        "exponential time. Rewrite it without the nested repeat.");
    const std::string broken = "(" + std::string(100, 'b');
    EXPECT_EQ(toolFailure([&] { (void)BoundedRegex::matches(broken, "a", false, 1, 0.5, true); }),
              "The pattern is not a valid regular expression (ICU syntax): (" +
                  std::string(79, 'b'));
}

TEST(BoundedRegex, ACatastrophicSearchStopsNearItsLimit) {
    const std::string text = std::string(40, 'a') + "!";
    const auto message =
        toolFailure([&] { (void)BoundedRegex::matches("(a+)+$", text, false, 5, 0.05, false); });
    EXPECT_EQ(message, "The pattern took longer than 50 ms and was stopped. Simplify it or "
                       "shorten the text.");
    // Matches found before the time-out are named, then dropped.
    EXPECT_EQ(toolFailure([&] {
                  (void)BoundedRegex::matches("^b|(a+)+$", "b\n" + text, false, 5, 0.05, false);
              }),
              "The pattern took longer than 50 ms and was stopped after 1 match(es). Simplify "
              "it or shorten the text.");
}

TEST(BoundedRegex, AStopRequestCancels) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW((void)BoundedRegex::matches("a", "aaa", false, 5, 0.5, true, source.get_token()),
                 core::CancellationError);
}

TEST(RegexExtractTool, ListsMatchesAndGroups) {
    struct Case {
        JSONValue arguments;
        std::string text;
    };
    const Case cases[] = {
        {JSONValue::object({{"text", "a1 b2 c3 d4 e5"}, {"pattern", "\\d"}, {"max_matches", 3}}),
         "matches: 3 (stopped at the limit)\n1. 1\n2. 2\n3. 3"},
        {JSONValue::object({{"text", "a1 b2 c3"}, {"pattern", "\\d"}, {"max_matches", 3}}),
         "matches: 3 (stopped at the limit)\n1. 1\n2. 2\n3. 3"},
        {JSONValue::object({{"text", "a1 b2"}, {"pattern", "([a-z])(\\d)"}, {"group", 2}}),
         "matches: 2\n1. 1\n2. 2"},
        {JSONValue::object({{"text", "y"}, {"pattern", "(x)?y"}, {"group", 1}}),
         "matches: 1\n1. (group did not participate)"},
        {JSONValue::object({{"text", "ABC abc"}, {"pattern", "abc"}, {"case_insensitive", true}}),
         "matches: 2\n1. ABC\n2. abc"},
        {JSONValue::object({{"text", "abc"}, {"pattern", "(z)"}, {"group", 2}}), "No match."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(regexCall(c.arguments), c.text) << c.arguments.serialized();
    }
}

TEST(RegexExtractTool, RefusalsAreToolErrors) {
    EXPECT_EQ(
        toolFailure([] {
            (void)regexCall(JSONValue::object({{"text", "ab"}, {"pattern", "(a)"}, {"group", 2}}));
        }),
        "The pattern has 1 capture group(s); group 2 does not exist.");
    EXPECT_EQ(toolFailure([] {
                  (void)regexCall(JSONValue::object({{"text", std::string(30, 'a') + "!"},
                                                     {"pattern", "(a|aa)*$"}}),
                                  0.0);
              }),
              "The pattern took longer than 0 ms and was stopped. Simplify it or shorten the "
              "text.");
    // The schema stops a pattern over the limit and a group out of range before the tool.
    EXPECT_THROW(
        (void)regexCall(JSONValue::object({{"text", "a"}, {"pattern", "a"}, {"group", 21}})),
        ToolError);
    const RegexExtractTool tool;
    EXPECT_EQ(tool.timeLimit(), 0.5);
    EXPECT_EQ(tool.permission(), PermissionLevel::readOnly);
    EXPECT_TRUE(tool.isIdempotent());
    EXPECT_EQ(tool.name(), "regex_extract");
}

} // namespace regexExtractToolTests
} // namespace
} // namespace zorva::agents
