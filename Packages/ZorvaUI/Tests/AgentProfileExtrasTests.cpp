/*
 * Checks how an agent profile is split for storage and put back together, and what the ready-made
 * agents contain. A profile becomes a record and a separate JSON value of extras; loading joins
 * the two, and falls back to fixed defaults when the extras are absent. The tests go from the JSON
 * alone to the round trip of a whole profile, then to the starters. They need no database or
 * screen, as they call the conversions directly.
 */
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zorva::ui {
namespace {
namespace agentProfileExtrasTests {

using persistence::DBJSON;

const core::ModelRef extrasModel(core::ProviderKind::openAI, "gpt-tools");

// An empty object and a missing row differ: `{}` means no time limit, while a missing row means
// 600.
TEST(AgentProfileExtras, MissingKeysAndAMissingRowHaveTheirOwnDefaults) {
    const auto empty = DBJSON::decode<AgentProfileExtras>("{}");
    EXPECT_EQ(empty.wallClockLimit, std::nullopt);
    EXPECT_EQ(empty.maxTotalTokens, std::nullopt);
    EXPECT_TRUE(empty.preApprovedWebHosts.empty());
    EXPECT_TRUE(empty.planningEnabled);
    EXPECT_EQ(empty.autonomy, agents::AutonomyProfile::balanced());
    EXPECT_EQ(empty.delegation, agents::DelegationPolicy(false, 1, 3, 6));
    EXPECT_EQ(AgentProfileExtras::missingRow().wallClockLimit, 600.0);

    // Unknown keys are ignored; mistyped ones make the row unreadable, as a missing one.
    const auto newer = DBJSON::decode<AgentProfileExtras>(
        R"({"planningEnabled":false,"fromANewerBuild":[1,2],"maxTotalTokens":5000})");
    EXPECT_FALSE(newer.planningEnabled);
    EXPECT_EQ(newer.maxTotalTokens, 5000);
    // A wrong type, an array, broken text and a JSON null each give no value here instead of an
    // exception, so a caller can treat them as missing extras.
    for (const char *damaged : {R"({"planningEnabled":"yes"})", "[]", "not json", "null"}) {
        EXPECT_EQ(DBJSON::decodeIfReadable<AgentProfileExtras>(damaged), std::nullopt) << damaged;
    }
}

TEST(AgentProfileExtras, WritesTheLimitsOnlyWhenPresent) {
    AgentProfileExtras extras;
    const auto bare = core::JSONValue::parse(DBJSON::encode(extras));
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)["maxTotalTokens"], nullptr);
    EXPECT_EQ((*bare)["wallClockLimit"], nullptr);
    // These four keys are written even when they hold their defaults.
    for (const char *key : {"preApprovedWebHosts", "planningEnabled", "autonomy", "delegation"}) {
        EXPECT_NE((*bare)[key], nullptr) << key;
    }
    extras.maxTotalTokens = 100;
    extras.wallClockLimit = 90.5;
    extras.preApprovedWebHosts = {"example.com"};
    EXPECT_EQ(DBJSON::decode<AgentProfileExtras>(DBJSON::encode(extras)), extras);
}

// The trip loses some things on purpose of the assertions below: temperature, context window and
// an unset output limit don't come back as they were.
TEST(AgentProfileExtras, StoredAndLoadedFormsOfAProfile) {
    agents::AgentProfile profile("p1", "Analyst", "Be exact.", extrasModel, {"calculator"},
                                 agents::AgentBudgets(7, 9, std::nullopt, 1000, 2.5, 120.0),
                                 {"example.com"}, core::GenerationParameters::defaultValue(), false,
                                 8192);
    profile.parameters.temperature = 0.1;
    const auto at = core::now();
    const auto record = storedProfileRecord(profile, at);
    // The profile sets no output limit, so the record gets 2048, and loading then returns 2048
    // rather than an unset limit.
    EXPECT_EQ(record.maxOutputTokens, 2048);
    EXPECT_EQ(record.maxCostUSD, 2.5);
    EXPECT_EQ(record.memoryPolicy, persistence::AgentMemoryPolicy::none);
    EXPECT_EQ(record.createdAt, at);

    // The cost limit comes from the record; the token total, the time limit, the web hosts and the
    // planning flag come from the extras.
    const auto loaded = loadedProfile(record, AgentProfileExtras::of(profile));
    EXPECT_EQ(loaded.budgets.maxOutputTokensPerTurn, 2048);
    EXPECT_EQ(loaded.budgets.maxTotalTokens, 1000);
    EXPECT_EQ(loaded.budgets.wallClockLimit, 120.0);
    EXPECT_EQ(loaded.preApprovedWebHosts, std::vector<std::string>{"example.com"});
    EXPECT_FALSE(loaded.planningEnabled);
    EXPECT_EQ(loaded.parameters, core::GenerationParameters::defaultValue());
    EXPECT_EQ(loaded.contextWindow, std::nullopt);

    // Without extras: the defaults of a missing row; rows past the budget clamps are clamped.
    auto wild = record;
    wild.maxSteps = 1'000'000;
    wild.maxToolCalls = -4;
    wild.maxOutputTokens = 0;
    const auto clamped = loadedProfile(wild, std::nullopt);
    // The expected budgets are built from the same raw numbers, so any clamping applies to both
    // sides and this check doesn't pin the bounds. The token total is unset because it was in the
    // extras, and 600 is the missing row's limit.
    EXPECT_EQ(clamped.budgets, agents::AgentBudgets(1'000'000, -4, 0, std::nullopt, 2.5, 600.0));
    EXPECT_TRUE(clamped.planningEnabled);
}

TEST(AgentStarters, TheFourReadyAgents) {
    const auto starters = AgentStarters::starters(extrasModel);
    // Three come from `starters()` and the fourth from `researcher()`; the assertion also guards
    // the indexes used below.
    ASSERT_EQ(starters.size(), 3U);
    const auto researcher = AgentStarters::researcher(extrasModel);
    struct Case {
        // A reference, so the profiles must outlive the table of cases.
        const agents::AgentProfile &profile;
        const char *name;
        std::int64_t steps, calls, output;
        double wallClock;
        bool delegates;
    };
    const Case cases[] = {{starters[0], "Research assistant", 12, 24, 2048, 600, false},
                          {starters[1], "Analyst", 12, 30, 2048, 600, false},
                          {starters[2], "Writing helper", 10, 20, 4096, 900, false},
                          {researcher, "Web researcher", 16, 40, 4096, 1200, true}};
    std::set<std::string> ids;
    for (const auto &c : cases) {
        const auto &p = c.profile;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.model, extrasModel);
        EXPECT_EQ(p.budgets, agents::AgentBudgets(c.steps, c.calls, c.output, std::nullopt,
                                                  std::nullopt, c.wallClock))
            << c.name;
        EXPECT_EQ(p.delegation.enabled, c.delegates);
        EXPECT_TRUE(p.preApprovedWebHosts.empty());
        EXPECT_TRUE(p.planningEnabled);
        EXPECT_EQ(p.autonomy, agents::AutonomyProfile::balanced());
        EXPECT_EQ(p.id.size(), 36U);
        ids.insert(p.id);
    }
    // The set drops duplicates, so four entries mean that no two agents share an id.
    EXPECT_EQ(ids.size(), 4U);
    EXPECT_EQ(researcher.delegation, agents::DelegationPolicy(true, 1, 2, 5));
    EXPECT_EQ(starters[2].allowedTools,
              (std::vector<std::string>{"read_file", "write_file", "text_stats", "regex_extract"}));
    EXPECT_EQ(std::ranges::count(researcher.instructions, '\n'), 1);
    // Each call makes new ids, so the same starter built twice counts as two agents.
    EXPECT_NE(AgentStarters::starters(extrasModel)[0].id, starters[0].id);
}

} // namespace agentProfileExtrasTests
} // namespace
} // namespace zorva::ui
