/*
 * Checks the two ways into an AgentPlan: the arguments of the update_plan tool and the plan's own
 * coded form. The tool's steps carry no ids, because PlanTool::plan numbers them by position,
 * while the coded form must have them. Both spell the running state in_progress and refuse
 * inProgress, but they fail differently: bad arguments throw ToolError, a bad coded plan throws
 * DecodingError.
 */
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace agentPlanTests {

using core::JSONValue;
using core::testing::json;
using Status = AgentPlan::Status;

// Builds arguments with count pending steps that share one title. A count of 0 gives an empty
// array, which is a different case from leaving out the steps key.
JSONValue stepsOf(std::size_t count, const std::string &title = "Step") {
    JSONValue::Array steps;
    for (std::size_t i = 0; i < count; ++i) {
        auto step = json(R"({"status": "pending"})");
        step.set("title", title);
        steps.push_back(step);
    }
    auto arguments = json("{}");
    arguments.set("steps", JSONValue(steps));
    return arguments;
}

TEST(PlanTool, BuildsNumberedPlans) {
    const auto plan = PlanTool::plan(json(R"({"steps": [{"title": "A", "status": "done"},
        {"title": "B", "status": "in_progress"}, {"title": "C", "status": "pending"}]})"));
    ASSERT_EQ(plan.steps.size(), 3U);
    EXPECT_EQ(plan.steps[0], (AgentPlan::Step{1, "A", Status::done}));
    EXPECT_EQ(plan.steps[1], (AgentPlan::Step{2, "B", Status::inProgress}));
    EXPECT_EQ(plan.steps[2].id, 3);
    EXPECT_EQ(plan.completedCount(), 1U);
    EXPECT_EQ(AgentPlan{}.completedCount(), 0U);
    // One of these two steps counts as completed although neither is done, so the count covers
    // more than the done state.
    EXPECT_EQ((AgentPlan{{{1, "a", Status::skipped}, {2, "b", Status::failed}}}).completedCount(),
              1U);

    const auto reordered =
        PlanTool::plan(json(R"({"steps": [{"title": "B", "status": "in_progress"},
        {"title": "A", "status": "done"}, {"title": "C", "status": "pending"}]})"));
    // Order is part of a plan: B now comes first and gets id 1, so the same three steps make a
    // different plan.
    EXPECT_NE(reordered, plan);
    EXPECT_EQ(PlanTool::definition().name, "update_plan");
    // Equal addresses mean that the definition is one shared object, not built anew per call.
    EXPECT_EQ(&PlanTool::definition(), &PlanTool::definition());
}

TEST(PlanTool, ValidationLimits) {
    // The limits are inclusive: 30 steps and a title of 200 characters pass, while 31 and 201 fail
    // below.
    EXPECT_EQ(PlanTool::plan(stepsOf(30)).steps.size(), 30U);
    EXPECT_EQ(PlanTool::plan(stepsOf(1, std::string(200, 'x'))).steps.size(), 1U);
    // Besides the sizes, this covers an empty title, missing steps or status, and unknown keys. An
    // id sent with a step is refused as such a key.
    for (const auto &bad :
         {stepsOf(31), stepsOf(0), stepsOf(1, std::string(201, 'x')), stepsOf(1, ""), json("{}"),
          json(R"({"steps": [{"title": "A", "status": "inProgress"}]})"),
          json(R"({"steps": [{"title": "A", "status": "done", "id": 1}]})"),
          json(R"({"steps": [{"title": "A"}]})"),
          json(R"({"steps": [{"title": "A", "status": "done"}], "more": 1})")}) {
        try {
            (void)PlanTool::plan(bad);
            ADD_FAILURE() << bad.serialized();
        } catch (const ToolError &error) {
            // A result of 0 from rfind at position 0 means the message starts with this text; what
            // follows may differ per case.
            EXPECT_EQ(error.message().rfind("Invalid arguments for update_plan", 0), 0U);
        }
    }
}

TEST(AgentPlan, CodedForm) {
    const AgentPlan plan{{{1, "A", Status::inProgress}}};
    const auto encoded = core::encode(plan);
    EXPECT_EQ(encoded, json(R"({"steps": [{"id": 1, "title": "A", "status": "in_progress"}]})"));
    EXPECT_EQ(core::decode<AgentPlan>(encoded), plan);
    // The second text lacks the id, which the coded form requires even though the tool's arguments
    // must not contain it.
    for (const char *bad : {R"({"steps": [{"id": 1, "title": "A", "status": "inProgress"}]})",
                            R"({"steps": [{"title": "A", "status": "done"}]})",
                            R"({"steps": [{"id": 1, "title": null, "status": "done"}]})"}) {
        EXPECT_THROW((void)core::decode<AgentPlan>(json(bad)), core::DecodingError) << bad;
    }
}

} // namespace agentPlanTests
} // namespace
} // namespace zorva::agents
