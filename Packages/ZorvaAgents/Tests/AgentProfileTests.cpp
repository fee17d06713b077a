/*
 * Checks how an AgentProfile and its DelegationPolicy are built, read from JSON and written back.
 * Reading is lenient about absent optional members, which take defaults, and strict about members
 * that are present with a wrong type, which throw DecodingError. Policy numbers outside their
 * range are clamped instead of refused, both in the constructor and when read. The minimal
 * document serves as the base for the defaults and for the coded form of an unset window.
 */
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace agentProfileTests {

using core::DecodingError;
using core::testing::json;

// Holds just the required members: id, name and model.
constexpr const char *minimal =
    R"({"id": "p1", "name": "Helper", "model": {"provider": "openAI", "modelID": "m"}})";

TEST(DelegationPolicy, ClampsAndDefaults) {
    // Each limit has a floor of 1, so three zeros become 1, 1, 1. The ceilings differ: 9, 9, 99
    // become 2, 4, 20.
    const DelegationPolicy low(true, 0, 0, 0);
    EXPECT_EQ(low, DelegationPolicy(true, 1, 1, 1));
    const DelegationPolicy high(false, 9, 9, 99);
    EXPECT_EQ(high.maxDepth, 2);
    EXPECT_EQ(high.maxParallel, 4);
    EXPECT_EQ(high.maxStepsPerDelegate, 20);
    EXPECT_EQ(DelegationPolicy::fromJSON(json("{}")), DelegationPolicy(false, 1, 3, 6));
    // A value that is read gets clamped too: 10 becomes 4, while the absent depth and step limits
    // take their defaults 1 and 6.
    EXPECT_EQ(DelegationPolicy::fromJSON(json(R"({"maxParallel": 10, "enabled": true})")),
              DelegationPolicy(true, 1, 4, 6));
    EXPECT_THROW((void)DelegationPolicy::fromJSON(json(R"({"enabled": "yes"})")), DecodingError);
    const DelegationPolicy some(true, 2, 2, 10);
    EXPECT_EQ(core::decode<DelegationPolicy>(core::encode(some)), some);
    // A policy made of defaults still writes its four members, so the coded form does not depend
    // on the reader's defaults.
    EXPECT_EQ(core::encode(DelegationPolicy()).objectValue()->size(), 4U);
}

TEST(AgentProfile, MinimalObjectTakesEveryDefault) {
    const auto profile = AgentProfile::fromJSON(json(minimal));
    EXPECT_EQ(profile.instructions, "");
    EXPECT_TRUE(profile.allowedTools.empty());
    EXPECT_EQ(profile.budgets, AgentBudgets());
    EXPECT_EQ(profile.budgets.maxOutputTokensPerTurn, 2048);
    EXPECT_EQ(profile.budgets.wallClockLimit, 600.0);
    EXPECT_TRUE(profile.preApprovedWebHosts.empty());
    EXPECT_EQ(profile.parameters, core::GenerationParameters::defaultValue());
    EXPECT_TRUE(profile.planningEnabled);
    EXPECT_FALSE(profile.contextWindow);
    EXPECT_EQ(profile.autonomy, AutonomyProfile::balanced());
    EXPECT_EQ(profile.delegation, DelegationPolicy(false, 1, 3, 6));
}

TEST(AgentProfile, BadDocumentsFail) {
    // The first text lacks the required model and the second has a null id. The others add one
    // optional member of a wrong type, which must fail and not fall back to its default, even when
    // the fault is nested, as in budgets.
    for (const char *text :
         {R"({"id": "p1", "name": "Helper"})",
          R"({"id": null, "name": "Helper", "model": {"provider": "openAI", "modelID": "m"}})",
          R"({"id": "p1", "name": "Helper", "model": {"provider": "openAI", "modelID": "m"},
              "planningEnabled": "yes"})",
          R"({"id": "p1", "name": "Helper", "model": {"provider": "openAI", "modelID": "m"},
              "budgets": {"maxSteps": "many"}})",
          R"({"id": "p1", "name": "Helper", "model": {"provider": "openAI", "modelID": "m"},
              "autonomy": {"kind": 1}})",
          R"({"id": "p1", "name": "Helper", "model": {"provider": "openAI", "modelID": "m"},
              "allowedTools": [1]})"}) {
        EXPECT_THROW((void)AgentProfile::fromJSON(json(text)), DecodingError) << text;
    }
}

TEST(AgentProfile, RoundTripsAndCopiesAreIndependent) {
    // The window, planning, autonomy and delegation are moved off their defaults below, so a
    // member lost in coding would come back changed and fail the comparison.
    AgentProfile profile("p2", "Researcher", "Be brief.",
                         core::ModelRef(core::ProviderKind::openAI, "m", "endpoint"), {"web_fetch"},
                         AgentBudgets(4), {"example.org"});
    profile.contextWindow = 8000;
    profile.planningEnabled = false;
    profile.autonomy =
        AutonomyProfile::custom({{PermissionLevel::externalNetwork, ApprovalRule::never}});
    profile.delegation = DelegationPolicy(true, 2);
    const auto encoded = core::encode(profile);
    EXPECT_EQ(AgentProfile::fromJSON(encoded), profile) << encoded.serialized();
    EXPECT_EQ(std::hash<AgentProfile>{}(AgentProfile::fromJSON(encoded)),
              std::hash<AgentProfile>{}(profile));
    // The lookup gives a pointer, and it is null here: an unset window leaves no member behind.
    EXPECT_EQ(core::encode(AgentProfile::fromJSON(json(minimal)))["contextWindow"], nullptr);

    // Changing the copy's tool list must leave the original as it was, unlike an event's shared
    // payload.
    auto copy = profile;
    copy.allowedTools.push_back("notes");
    EXPECT_NE(copy, profile);
}

} // namespace agentProfileTests
} // namespace
} // namespace zorva::agents
