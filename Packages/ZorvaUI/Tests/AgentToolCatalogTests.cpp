/*
 * Pins what the agent screens show as fixed text: the tool catalog with its order, titles, symbols
 * and risk groups, the minute and clock formats, the labels of approval decisions and the text
 * size of agent Markdown. Most tests are tables of input and expected output, so a new case is
 * usually one more row. The catalog tests lean on each other: the fallback symbol shown for
 * unknown names is the one that no listed tool may have, and the groups are checked against the
 * order of the full list.
 */
#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace zorva::ui {
namespace {
namespace agentToolCatalogTests {

using agents::ToolRisk;

TEST(AgentToolCatalog, ListsTheFourteenStandardToolsInRegistryOrder) {
    std::vector<std::string> names;
    for (const auto &tool : AgentToolCatalog::all()) {
        names.push_back(tool.name);
        // This symbol is the fallback for unknown names, so finding it here means that a tool was
        // listed without a symbol of its own.
        EXPECT_NE(tool.symbol, "wrench.and.screwdriver") << tool.name;
        // The search is case-sensitive: "file" in lower case is allowed, as in the text of
        // write_file, while "Files" and "Mac" are not.
        EXPECT_EQ(tool.touches.find("Files"), std::string::npos) << tool.name;
        EXPECT_EQ(tool.touches.find("Mac"), std::string::npos) << tool.name;
    }
    // Compares order and number as well as names, so adding, removing or moving a tool means
    // changing this list.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "calculator", "datetime", "data_transform", "text_stats", "regex_extract",
                         "unit_convert", "document_search", "read_file", "write_file", "web_fetch",
                         "web_search", "conversation_search", "memory_search", "remember"}));
    const auto calculator = AgentToolCatalog::info("calculator");
    ASSERT_TRUE(calculator);
    EXPECT_EQ(calculator->touches,
              "Evaluates arithmetic expressions exactly. It touches nothing on your computer.");
    EXPECT_EQ(calculator->risk, ToolRisk::safe);
    EXPECT_EQ(AgentToolCatalog::info("write_file")->touches,
              "Proposes a new file. You approve the content, then choose where to save it. "
              "Nothing is overwritten silently.");
}

TEST(AgentToolCatalog, TitlesAndSymbolsOfRunnerToolsAndUnknownNames) {
    struct Case {
        const char *name;
        std::string title;
        std::string symbol;
    };
    // The first two have a title and symbol though the catalog does not list them, which is why
    // info() finds nothing for "update_plan" below. An unknown name serves as its own title, so
    // the empty name gives an empty title.
    const Case cases[] = {
        {"update_plan", "Plan", "list.bullet.clipboard"},
        {"delegate", "Sub-agents", "person.2.badge.gearshape"},
        {"web_fetch", "Fetch a web page", "globe"},
        {"no_such_tool", "no_such_tool", "wrench.and.screwdriver"},
        {"", "", "wrench.and.screwdriver"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AgentToolCatalog::title(c.name), c.title) << c.name;
        EXPECT_EQ(AgentToolCatalog::symbol(c.name), c.symbol) << c.name;
    }
    EXPECT_FALSE(AgentToolCatalog::info("no_such_tool"));
    EXPECT_FALSE(AgentToolCatalog::info("update_plan"));
}

TEST(AgentToolCatalog, GroupsByRiskInDeclarationOrderWithoutEmptyGroups) {
    const auto &groups = AgentToolCatalog::grouped();
    std::vector<std::string> flattened;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_FALSE(groups[i].second.empty());
        if (i > 0) {
            // Strictly less, so besides the order this proves that no risk has two groups.
            EXPECT_LT(static_cast<int>(groups[i - 1].first), static_cast<int>(groups[i].first));
        }
        for (const auto &tool : groups[i].second) {
            EXPECT_EQ(tool.risk, groups[i].first);
            flattened.push_back(tool.name);
        }
    }
    // Inside each group the registry's order holds: a stable sort of all by risk.
    auto sorted = AgentToolCatalog::all();
    // Sorts a copy, leaving the shared list in registry order. An unstable sort could swap tools
    // of equal risk and make the expected order arbitrary.
    std::ranges::stable_sort(sorted, {}, [](const AgentToolInfo &t) { return t.risk; });
    std::vector<std::string> expected;
    for (const auto &tool : sorted) {
        expected.push_back(tool.name);
    }
    EXPECT_EQ(flattened, expected);
}

TEST(AgentToolCatalog, IsBuiltOnceForEveryThread) {
    // Sized before the threads start, so each writes only its own element and the vector never
    // reallocates; no lock is needed.
    std::vector<const std::vector<AgentToolInfo> *> seen(4);
    {
        // The inner block matters: leaving it destroys the jthreads, which joins them, so every
        // slot is written before the loop below reads it.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] {
                seen[i] = &AgentToolCatalog::all();
                (void)AgentToolCatalog::grouped();
            });
        }
    }
    for (const auto *list : seen) {
        // Compares addresses, not contents: all threads must have been given the same object.
        EXPECT_EQ(list, &AgentToolCatalog::all());
    }
}

TEST(AgentFormat, MinutesAndClockTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round away from zero: 90 s is 1.5 and gives 2, -90 s gives -2, while 89 s is about
    // 1.48 and gives 1. NaN counts as zero. Infinity is held to 10^15 seconds, and 10^15 / 60
    // rounds to 16666666666667.
    const std::pair<double, std::string> minutes[] = {{90, "2 minutes"},
                                                      {89, "1 minute"},
                                                      {20, "0 minutes"},
                                                      {30, "1 minute"},
                                                      {-90, "-2 minutes"},
                                                      {3600, "60 minutes"},
                                                      {nan, "0 minutes"},
                                                      {inf, "16666666666667 minutes"},
                                                      {-inf, "-16666666666667 minutes"}};
    for (const auto &[seconds, text] : minutes) {
        EXPECT_EQ(AgentFormat::minutes(seconds), text) << seconds;
    }
    // Seconds are rounded before they are split, so 59.5 becomes 60 and shows "1:00", not "0:60".
    // Hours appear from 3600 on: 3725 is 3600 + 2 * 60 + 5. Negative values and NaN show zero, and
    // 1e300 is held to 10^15 seconds, which is 277777777777 hours, 46 minutes and 40 seconds.
    const std::pair<double, std::string> clocks[] = {
        {59.5, "1:00"},    {-3, "0:00"},      {125, "2:05"},
        {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {nan, "0:00"},     {-inf, "0:00"},    {1e300, "277777777777:46:40"}};
    for (const auto &[seconds, text] : clocks) {
        EXPECT_EQ(AgentFormat::clock(seconds), text) << seconds;
    }
}

TEST(ApprovalDecisionLabel, NamesEachDecision) {
    using agents::ApprovalDecision;
    // The reason for a denial is trimmed before it is shown, and one made of whitespace counts as
    // none, so no bare colon is left behind.
    const std::pair<ApprovalDecision, std::string> cases[] = {
        {ApprovalDecision::allowOnce(), "Allowed once"},
        {ApprovalDecision::allowForRun(), "Allowed for this run"},
        {ApprovalDecision::deny(), "Denied"},
        {ApprovalDecision::deny(" \n\t"), "Denied"},
        {ApprovalDecision::deny("  not now \n"), "Denied: not now"},
    };
    for (const auto &[decision, text] : cases) {
        EXPECT_EQ(label(decision), text);
    }
}

TEST(AgentMarkdown, IsSixteenPointsAtTheStandardBodyAndScalesWithIt) {
    const AgentMarkdown view("**bold** text");
    EXPECT_EQ(view.text(), "**bold** text");
    // The expected size is worked out from the current body font, so the test holds on systems
    // with other font sizes: a body of 13 points gives 16, one of 26 gives 32.
    EXPECT_DOUBLE_EQ(view.environment().transcriptFontSize,
                     16 * design::ZorvaFont::body().pointSizeF() / 13);
}

} // namespace agentToolCatalogTests
} // namespace
} // namespace zorva::ui
