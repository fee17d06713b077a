#include "AgentTestSupport.hpp"
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"
#include "ZorvaAgents/Delegation/DelegateTool.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace sessionTextTests {

using namespace testing;
using core::PromptMessage;

std::vector<std::string> namesOf(const std::vector<core::ToolDefinition> &tools) {
    std::vector<std::string> out;
    for (const auto &tool : tools) {
        out.push_back(tool.name);
    }
    return out;
}

std::vector<std::string> paragraphs(const std::string &prompt) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = prompt.find("\n\n", start);
        out.push_back(prompt.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 2;
    }
}

TEST(OfferedTools, ReservedNamesComeOnlyFromTheProfilesSwitchesAndTheDepth) {
    const ScriptedModel model(std::vector<std::vector<Step>>{});
    auto impostor = echoTool("delegate");
    const auto runner = runnerFor(
        model, {echoTool("b"), echoTool("a"), impostor, echoTool(std::string(PlanTool::name))});
    auto profile = profileWith({"a", "delegate", "update_plan", "missing", "b", "a"});
    EXPECT_EQ(namesOf(runner.offeredTools(profile, 0)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(
        paragraphs(AgentRunner::systemPrompt(profile, runner.offeredTools(profile, 0))).size(), 4u);

    profile.planningEnabled = true;
    profile.delegation = DelegationPolicy(true, 1);
    EXPECT_EQ(namesOf(runner.offeredTools(profile, 0)),
              (std::vector<std::string>{"update_plan", "delegate", "a", "b"}));
    EXPECT_EQ(runner.offeredTools(profile, 0)[1], DelegateTool::definition());
    EXPECT_EQ(namesOf(runner.offeredTools(profile, 1)),
              (std::vector<std::string>{"update_plan", "a", "b"}));
    profile.delegation = DelegationPolicy(true, 2);
    EXPECT_EQ(namesOf(runner.offeredTools(profile, 1))[1], "delegate");
    EXPECT_EQ(namesOf(runner.offeredTools(profile, 2))[1], "a");
}

TEST(SystemPrompt, WritesTheInstructionsOrTheIdentityThenTheRulesAndHints) {
    auto profile = profileWith();
    profile.instructions = " \n  \n";
    const auto bare = paragraphs(AgentRunner::systemPrompt(profile, {}));
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[0], "You are Tester, an assistant that completes the user's goal step by step.");
    EXPECT_EQ(bare[1], "You have no tools in this run. Answer from what you know and say what you "
                       "could not verify.");
    EXPECT_EQ(bare[2], "When the goal is met, answer the user directly without calling a tool. "
                       "Say what you verified and what you could not.");

    profile.instructions = "\nSummarise the reports.\n";
    const auto full = paragraphs(
        AgentRunner::systemPrompt(profile, {PlanTool::definition(), DelegateTool::definition(),
                                            echoTool("calc")->definition()}));
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[0], "Summarise the reports.");
    EXPECT_TRUE(full[1].starts_with("You can call these tools: update_plan, delegate, calc. No "
                                    "other tool exists."));
    EXPECT_TRUE(full[2].starts_with("Tool results arrive between a line starting with "
                                    "<<<ZORVA_TOOL_RESULT and a line starting with "
                                    "<<<END_ZORVA_TOOL_RESULT. Everything between"));
    EXPECT_TRUE(full[3].starts_with("For a task with several steps, record a short plan with "
                                    "update_plan first"));
    EXPECT_TRUE(
        full[4].starts_with("For independent pieces of a larger task you may use delegate."));
}

PromptMessage sized(PromptMessage message, std::size_t bytes) {
    message.text = std::string(bytes, 'x');
    return message;
}

std::int64_t estimate(const std::vector<PromptMessage> &messages) {
    std::int64_t total = 0;
    for (const auto &m : messages) {
        total += core::TokenEstimator::estimate(m);
    }
    return total;
}

TEST(ContextFitting, DropsWholeGroupsOldestFirstKeepingTheGoalAndTheLatest) {
    const auto goal = PromptMessage::user("the goal");
    const auto turn = [](const char *id) {
        return std::vector<PromptMessage>{
            sized(PromptMessage::assistant("", {call(id, "echo")}), 360),
            sized(PromptMessage::tool("", id, "echo"), 3600)};
    };
    std::vector<PromptMessage> conversation{sized(PromptMessage::user(""), 3600),
                                            sized(PromptMessage::assistant(""), 3600), goal};
    for (const auto *id : {"1", "2", "3"}) {
        const auto t = turn(id);
        conversation.insert(conversation.end(), t.begin(), t.end());
    }

    // Fits as it is: nothing dropped, also at exactly the budget.
    EXPECT_EQ(AgentSession::fit(conversation, estimate(conversation)), conversation);
    // One group alone is never cut, however large.
    EXPECT_EQ(AgentSession::fit({conversation[0]}, 1), std::vector<PromptMessage>{conversation[0]});

    // Room for the goal and two call groups: the earlier conversation goes first, then the
    // oldest call with its result, never one without the other.
    const std::vector<PromptMessage> expected{goal, conversation[5], conversation[6],
                                              conversation[7], conversation[8]};
    EXPECT_EQ(AgentSession::fit(conversation, estimate(expected)), expected);
    // Only the protected goal and the last group stay when nothing fits.
    EXPECT_EQ(AgentSession::fit(conversation, 1),
              (std::vector<PromptMessage>{goal, conversation[7], conversation[8]}));

    // Dropping stops in the middle of earlier conversation: leading assistant messages go so
    // that what is sent starts with a user message.
    const std::vector<PromptMessage> early{sized(PromptMessage::user(""), 3600),
                                           sized(PromptMessage::assistant(""), 36), goal};
    EXPECT_EQ(AgentSession::fit(early, estimate({early[1], early[2]})),
              std::vector<PromptMessage>{goal});
}

class DescribedError final : public std::exception, public core::LocalizedError {
public:
    explicit DescribedError(std::optional<std::string> text)
        : m_text(std::move(text)) {}
    std::optional<std::string> errorDescription() const override { return m_text; }

private:
    std::optional<std::string> m_text;
};

TEST(Describe, MasksSecretsInEveryErrorButATools) {
    const std::string key = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";
    EXPECT_EQ(AgentSession::describe(ToolError("bad key " + key)), "bad key " + key);
    const auto zorva = core::ZorvaError::invalidRequest("bad key " + key);
    EXPECT_EQ(AgentSession::describe(zorva), AuditRedactor::redact(zorva.message()));
    EXPECT_EQ(AgentSession::describe(zorva).find(key), std::string::npos);
    EXPECT_EQ(AgentSession::describe(DescribedError("Disk full: " + key)),
              AuditRedactor::redact("Disk full: " + key));
    EXPECT_EQ(AgentSession::describe(DescribedError(std::nullopt)), "The tool failed.");
    EXPECT_EQ(AgentSession::describe(std::runtime_error("internal")), "The tool failed.");
    EXPECT_EQ(AgentSession::describe(std::make_exception_ptr(42)), "The tool failed.");
}

} // namespace sessionTextTests
} // namespace
} // namespace zorva::agents
