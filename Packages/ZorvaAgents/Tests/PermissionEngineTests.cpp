#include "ZorvaAgents/Permissions/PermissionEngine.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace permissionEngineTests {

using core::testing::json;
using L = PermissionLevel;
using R = ApprovalRule;
using Verdict = PermissionEngine::Verdict;

TEST(PermissionLevel, TitlesNameTheDeviceAndMatchRisks) {
    EXPECT_EQ(title(L::readOnly), "Computation only");
    EXPECT_EQ(title(L::localModification),
              "Changes data on this " + std::string(core::DeviceName::noun));
    EXPECT_EQ(title(L::externalSideEffects),
              "Acts outside this " + std::string(core::DeviceName::noun));
    EXPECT_EQ(title(R::alwaysAsk), "Always ask, no shortcuts");
    const auto risks = core::allCases<ToolRisk>();
    const auto levels = core::allCases<L>();
    for (std::size_t i = 0; i < risks.size(); ++i) {
        EXPECT_EQ(defaultPermission(risks[i]), levels[i]);
    }
    EXPECT_TRUE(defaultIsIdempotent(ToolRisk::readsUserData));
    EXPECT_FALSE(defaultIsIdempotent(ToolRisk::writesUserData));
    EXPECT_EQ(label(ToolRisk::sendsDataExternally), "Sends data to a website");
    EXPECT_FALSE(core::fromRawValue<L>("ReadOnly"));
}

TEST(AutonomyProfile, RuleTable) {
    struct Row {
        AutonomyProfile profile;
        std::array<R, 5> rules;
    };
    const Row rows[] = {
        {AutonomyProfile::guided(),
         {R::allow, R::askEveryTime, R::alwaysAsk, R::alwaysAsk, R::alwaysAsk}},
        {AutonomyProfile::balanced(),
         {R::allow, R::askOncePerRun, R::askEveryTime, R::askEveryTime, R::askEveryTime}},
        {AutonomyProfile::advanced(),
         {R::allow, R::allow, R::askEveryTime, R::askOncePerRun, R::askEveryTime}},
        {AutonomyProfile::custom({}),
         {R::allow, R::askOncePerRun, R::askEveryTime, R::askEveryTime, R::askEveryTime}},
        {AutonomyProfile::custom({{L::readOnly, R::askEveryTime}, {L::externalNetwork, R::never}}),
         {R::allow, R::askOncePerRun, R::askEveryTime, R::never, R::askEveryTime}},
        {AutonomyProfile::custom({{L::readOnly, R::never}}),
         {R::never, R::askOncePerRun, R::askEveryTime, R::askEveryTime, R::askEveryTime}},
    };
    for (const auto &row : rows) {
        const auto table = row.profile.table();
        ASSERT_EQ(table.size(), 5U);
        for (const auto level : core::allCases<L>()) {
            EXPECT_EQ(row.profile.rule(level), row.rules[static_cast<std::size_t>(level)])
                << row.profile.title() << " " << core::rawValue(level);
            EXPECT_EQ(table.at(level), row.profile.rule(level));
        }
        EXPECT_EQ(AutonomyProfile::fromJSON(row.profile.toJSON()), row.profile);
    }
    EXPECT_NE(AutonomyProfile::custom({}), AutonomyProfile::balanced());
    EXPECT_NE(std::hash<AutonomyProfile>{}(AutonomyProfile::custom({})),
              std::hash<AutonomyProfile>{}(AutonomyProfile::balanced()));
    EXPECT_EQ(AutonomyProfile::custom({}).title(), "Custom");
    EXPECT_EQ(AutonomyProfile::selectable().size(), 3U);
}

TEST(AutonomyProfile, Decoding) {
    struct Case {
        const char *text;
        AutonomyProfile expected;
    };
    const Case cases[] = {
        {"{}", AutonomyProfile::balanced()},
        {R"({"kind": null})", AutonomyProfile::balanced()},
        {R"({"kind": "Guided"})", AutonomyProfile::balanced()},
        {R"({"kind": "guided"})", AutonomyProfile::guided()},
        {R"({"kind": "something"})", AutonomyProfile::balanced()},
        {R"({"kind": "custom"})", AutonomyProfile::custom({})},
        {R"({"kind": "custom", "rules": {"readOnly": "sometimes", "nothing": "allow",
             "externalNetwork": "never"}})",
         AutonomyProfile::custom({{L::externalNetwork, R::never}})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AutonomyProfile::fromJSON(json(c.text)), c.expected) << c.text;
    }
    for (const char *bad : {R"({"kind": 3})", "[]", R"({"kind": "custom", "rules": []})"}) {
        EXPECT_THROW((void)AutonomyProfile::fromJSON(json(bad)), core::DecodingError) << bad;
    }
    EXPECT_EQ(AutonomyProfile::custom({}).toJSON(), json(R"({"kind": "custom", "rules": {}})"));
}

struct Step {
    L level;
    const char *scope;
    bool hasWarnings;
    Verdict before;
    std::optional<ApprovalDecision> answer;
    Verdict after;
};

void runSteps(const AutonomyProfile &profile, const std::vector<Step> &steps,
              ApprovalGrants grants = {}) {
    const PermissionEngine engine{profile};
    for (const auto &step : steps) {
        const std::optional<std::string> scope =
            step.scope ? std::optional<std::string>(step.scope) : std::nullopt;
        EXPECT_EQ(engine.verdict("tool", step.level, scope, grants, step.hasWarnings), step.before)
            << profile.title() << " " << core::rawValue(step.level) << " "
            << (step.scope ? step.scope : "-");
        if (step.answer) {
            engine.record(*step.answer, "tool", step.level, scope, grants);
        }
        EXPECT_EQ(engine.verdict("tool", step.level, scope, grants, step.hasWarnings), step.after)
            << profile.title() << " " << core::rawValue(step.level) << " after the answer";
    }
}

TEST(PermissionEngine, VerdictsAndRecordedAnswers) {
    const auto ask = Verdict::ask(true);
    const auto askNoGrant = Verdict::ask(false);
    const auto allow = Verdict::allow();
    const auto once = ApprovalDecision::allowOnce();
    const auto forRun = ApprovalDecision::allowForRun();

    runSteps(AutonomyProfile::balanced(),
             {{L::sensitiveData, "a.example", false, ask, once, allow},
              {L::sensitiveData, "A.EXAMPLE", false, allow, {}, allow},
              {L::sensitiveData, "b.example", false, ask, {}, ask},
              {L::externalNetwork, "a.example", false, ask, once, ask},
              {L::externalNetwork, "a.example", false, ask, forRun, allow},
              {L::externalNetwork, "a.example", true, askNoGrant, {}, askNoGrant},
              {L::readOnly, nullptr, true, allow, {}, allow},
              {L::localModification, nullptr, false, ask, ApprovalDecision::deny("no"), ask}});
    runSteps(AutonomyProfile::guided(),
             {{L::localModification, nullptr, false, askNoGrant, forRun, askNoGrant}});
    runSteps(AutonomyProfile::advanced(),
             {{L::sensitiveData, nullptr, true, askNoGrant, {}, askNoGrant},
              {L::sensitiveData, nullptr, false, allow, {}, allow}});

    const auto refusal = Verdict::refuse("This agent is not allowed to use tool (" +
                                         core::text::lowercased(title(L::readOnly)) + ").");
    runSteps(AutonomyProfile::custom({{L::readOnly, R::never}}),
             {{L::readOnly, nullptr, false, refusal, {}, refusal},
              {L::sensitiveData, nullptr, false, ask, once, allow}});
    const auto networkRefusal =
        Verdict::refuse("This agent is not allowed to use tool (reaches a website).");
    runSteps(AutonomyProfile::custom({{L::externalNetwork, R::never}}),
             {{L::externalNetwork, nullptr, true, networkRefusal, {}, networkRefusal}});

    // A pre-approved key counts for the ask rules but not for always-ask nor for warnings.
    ApprovalGrants preApproved;
    preApproved.grant("tool", "host.example");
    runSteps(AutonomyProfile::balanced(),
             {{L::sensitiveData, "host.example", false, allow, {}, allow},
              {L::externalNetwork, "host.example", false, allow, {}, allow},
              {L::externalNetwork, "host.example", true, askNoGrant, {}, askNoGrant}},
             preApproved);
    runSteps(AutonomyProfile::guided(),
             {{L::externalNetwork, "host.example", false, askNoGrant, {}, askNoGrant}},
             preApproved);
}

} // namespace permissionEngineTests
} // namespace
} // namespace zorva::agents
