#include "BuiltInToolTestSupport.hpp"
#include "ServiceToolTestSupport.hpp"
#include "ZorvaAgents/Tools/KnowledgeTools.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace knowledgeToolsTests {

using core::JSONValue;
using testing::callThroughRegistry;
using testing::FixedConversations;
using testing::FixedMemory;
using testing::FixedSearch;
using testing::toolFailure;

core::Date knowledgeDate(std::string_view iso) {
    return *core::dates::parseISO8601(iso);
}

TEST(ConversationSearchTool, NumbersExcerptsWithTheUTCDateAndCapsThem) {
    auto conversations = std::make_shared<FixedConversations>(std::vector<ConversationHit>{
        // 23:30 west of UTC is already the next day in UTC.
        {"Trip", knowledgeDate("2024-03-09T23:30:00-05:00"), "You", "  the plan  "},
        {"Long", knowledgeDate("2024-01-01T00:00:00Z"), "Assistant", std::string(801, 'e')}});
    const auto tool = std::make_shared<const ConversationSearchTool>(conversations);
    const auto output = callThroughRegistry(tool, JSONValue::object({{"query", " trip "}}));
    EXPECT_EQ(output.text, "[1] \u201CTrip\u201D, 2024-03-10, You:\nthe plan\n\n"
                           "[2] \u201CLong\u201D, 2024-01-01, Assistant:\n" +
                               std::string(800, 'e') +
                               "\n[\u2026 output truncated: 800 of 801 characters shown]");
    EXPECT_FALSE(output.truncated);
    EXPECT_EQ(conversations->asked[0].query, "trip");
    EXPECT_EQ(conversations->asked[0].limit, 5);
    (void)tool->run(JSONValue::object({{"query", "x"}, {"limit", 11}}), {}, {});
    EXPECT_EQ(conversations->asked[1].limit, 10);
    EXPECT_EQ(tool->approvalSummary(JSONValue::object({{"query", " trip "}})),
              "Search your earlier conversations for \u201C trip \u201D");
}

TEST(ConversationSearchTool, EmptyQueryAndNoHits) {
    const ConversationSearchTool tool(
        std::make_shared<FixedConversations>(std::vector<ConversationHit>{}));
    EXPECT_EQ(toolFailure([&] {
                  (void)tool.run(JSONValue::object({{"query", "  "}}), {}, {});
              }),
              "The query is empty.");
    EXPECT_EQ(tool.run(JSONValue::object({{"query", "a b"}}), {}, {}).text,
              "No earlier conversation mentions \u201Ca b\u201D.");
}

TEST(MemorySearchTool, FilterLimitAndLines) {
    auto memory = std::make_shared<FixedMemory>(std::vector<MemoryItem>{
        {"Prefers French", core::now(), "you said so"}, {"Uses Linux", core::now(), "a run"}});
    const MemorySearchTool tool(memory);
    EXPECT_EQ(tool.run(JSONValue::object({{"query", "   "}, {"limit", 50}}), {}, {}).text,
              "[1] Prefers French (you said so)\n[2] Uses Linux (a run)");
    ASSERT_EQ(memory->asked.size(), 1U);
    EXPECT_EQ(memory->asked[0].first, std::nullopt);
    EXPECT_EQ(memory->asked[0].second, 20);
    (void)tool.run(JSONValue::object({{"query", " fr "}}), {}, {});
    EXPECT_EQ(memory->asked[1].first, "fr");
    EXPECT_EQ(memory->asked[1].second, 10);
    EXPECT_EQ(tool.approvalSummary(JSONValue::object({})),
              "Read the memories you saved in this app");

    const MemorySearchTool empty(std::make_shared<FixedMemory>());
    EXPECT_EQ(empty.run(JSONValue::object({{"query", " "}}), {}, {}).text,
              "Nothing is saved in memory.");
    EXPECT_EQ(empty.run(JSONValue::object({{"query", "cats"}}), {}, {}).text,
              "Nothing is saved in memory about \u201Ccats\u201D.");
}

TEST(RememberTool, RefusesShortAndSecretTextsBeforeApproval) {
    const RememberTool tool(std::make_shared<FixedMemory>());
    struct Case {
        std::string text;
        const char *refusal; // null: accepted
    };
    const std::string secret =
        "This looks like it contains a key or a password. Secrets are never stored in memory.";
    const Case cases[] = {
        {"  ab  ", "The memory is empty."},
        {" e\u0301\u0301 ", "The memory is empty."}, // one character with two marks
        {"abc", nullptr},
        {"\U0001F600\U0001F600\U0001F600", nullptr},
        {"Use Authorization: Bearer abcdefghijklmnopqrstuvwxyz123456", secret.c_str()},
        {"remember session_token=abcdefgh", secret.c_str()},
        {"my key: sk-abcdefghijklmnopqrstuvwxyz0123456789", secret.c_str()},
        {"The token bucket holds 5", nullptr},
    };
    for (const auto &c : cases) {
        const auto arguments = JSONValue::object({{"text", c.text}});
        if (c.refusal) {
            EXPECT_EQ(toolFailure([&] { tool.preflight(arguments); }), c.refusal) << c.text;
        } else {
            EXPECT_NO_THROW(tool.preflight(arguments)) << c.text;
        }
    }
    EXPECT_EQ(tool.approvalSummary(JSONValue::object({{"text", "  Prefers tea \n"}})),
              "Remember for future conversations: \u201CPrefers tea\u201D");
}

TEST(RememberTool, SavesTheTrimmedTextForTheRunUnlessAlreadyStopped) {
    auto memory = std::make_shared<FixedMemory>();
    const RememberTool tool(memory);
    const auto runID = core::UUID::random();
    EXPECT_EQ(tool.run(JSONValue::object({{"text", " Prefers tea "}}), {runID, "c", 100}, {}).text,
              "Saved to memory.");
    ASSERT_EQ(memory->saved.size(), 1U);
    EXPECT_EQ(memory->saved[0], (std::pair<std::string, core::UUID>{"Prefers tea", runID}));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        (void)tool.run(JSONValue::object({{"text", "later"}}), {runID, "c", 100}, stop.get_token()),
        core::ZorvaError);
    EXPECT_EQ(memory->saved.size(), 1U);
    EXPECT_FALSE(tool.isIdempotent());
}

TEST(WebSearchTool, LeavesOutUnfetchableAddressesKeepingTheNumbers) {
    auto search = std::make_shared<FixedSearch>(std::vector<WebSearchResult>{
        {"Plain http", "http://example.com/a", "s"},
        {std::string(200, 'T'), "https://example.com/b", "  good  "},
        {"Port", "https://example.com:8443/c", "s"},
        {"Credentials", "https://user:pw@example.com/d", "s"},
        {"Private", "https://192.168.0.1/e", "s"},
        {"Local", "https://printer.local/f", "s"},
        {"Not a URL", "https://exa mple.com", "s"},
        {"Kept", "https://www.example.org/g?q=1", std::string(501, 's')}});
    const auto tool = std::make_shared<const WebSearchTool>(search);
    const auto output =
        callThroughRegistry(tool, JSONValue::object({{"query", " rust "}, {"limit", 10}}));
    EXPECT_EQ(output.text, "[2] " + std::string(160, 'T') +
                               "\nhttps://example.com/b\ngood\n\n"
                               "[8] Kept\nhttps://www.example.org/g?q=1\n" +
                               std::string(500, 's') +
                               "\n[\u2026 output truncated: 500 of 501 characters shown]");
    EXPECT_EQ(search->asked[0].query, "rust");
    EXPECT_EQ(search->asked[0].limit, 10);
    EXPECT_EQ(tool->approvalScope(JSONValue::object({})), "search.example.net");
    EXPECT_EQ(tool->approvalSummary(JSONValue::object({{"query", " rust "}})),
              "Search the web for \u201Crust\u201D \u2014 the query is sent to Test Search "
              "(Search.Example.NET)");
}

TEST(WebSearchTool, EmptyQueriesNothingFoundAndNothingUsable) {
    const WebSearchTool nothing(std::make_shared<FixedSearch>(std::vector<WebSearchResult>{}));
    EXPECT_EQ(toolFailure([&] {
                  (void)nothing.run(JSONValue::object({{"query", " a "}}), {}, {});
              }),
              "The query is empty.");
    EXPECT_EQ(nothing.run(JSONValue::object({{"query", "ab"}}), {}, {}).text,
              "The search returned nothing for \u201Cab\u201D.");
    const WebSearchTool unusable(std::make_shared<FixedSearch>(
        std::vector<WebSearchResult>{{"t", "https://localhost/", "s"}}));
    EXPECT_EQ(unusable.run(JSONValue::object({{"query", "ab"}}), {}, {}).text,
              "The search returned no usable public address for \u201Cab\u201D.");
}

TEST(WebSearchTool, TheProbeCarriesTheQueryAsSent) {
    const WebSearchTool tool(std::make_shared<FixedSearch>(std::vector<WebSearchResult>{}));
    const auto probes = tool.outboundProbes(JSONValue::object({{"query", " a&b=c #x"}}));
    ASSERT_EQ(probes.size(), 1U);
    EXPECT_EQ(probes[0].string(), "https://Search.Example.NET/search?q=%20a%26b%3Dc%20%23x");
}

} // namespace knowledgeToolsTests
} // namespace
} // namespace zorva::agents
