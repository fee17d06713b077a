/*
 * Checks the verdict on whether an agent profile fits a model: a list of issues by severity, the
 * tools that remain usable, and whether the run may start. The model is described by whether it
 * runs on the device, whether it supports tools, and how large its context is; the last two may be
 * unknown. Context sizes are derived from the real prompt through fixedSize, so the tests sit
 * exactly on the limits even when the prompt text changes.
 */
#include "AgentTestSupport.hpp"
#include "ZorvaAgents/Delegation/AgentCompatibility.hpp"
#include "ZorvaCore/Budget/TokenEstimator.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace agentCompatibilityTests {

using namespace testing;
using Severity = AgentCompatibility::Severity;

// Keeps the order of the issues, so comparing the result checks their number and sequence as well
// as their severity.
std::vector<Severity> severities(const AgentCompatibility &result) {
    std::vector<Severity> out;
    for (const auto &issue : result.issues) {
        out.push_back(issue.severity);
    }
    return out;
}

const std::vector<core::ToolDefinition> offered{echoTool("calc")->definition(),
                                                echoTool("search")->definition()};

// Builds the system prompt as the runner does and measures it together with the tools, instead of
// relying on a fixed number.
std::int64_t fixedSize(const AgentProfile &profile,
                       const std::vector<core::ToolDefinition> &tools) {
    return AgentSession::fixedTokenEstimate(AgentRunner::systemPrompt(profile, tools), tools);
}

TEST(AgentCompatibility, ACloudModelWithToolsAndUnknownContextHasNoIssues) {
    // The braces give a cloud model with tool support; the context size is left out and so
    // unknown, which raises no issue.
    const auto result = AgentCompatibility::check(profileWith(), {false, true}, offered);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_TRUE(result.canRun());
    EXPECT_EQ(result.usableTools, (std::vector<std::string>{"calc", "search"}));
}

TEST(AgentCompatibility, ToolSupportIsJudgedOnlyWhenToolsAreOffered) {
    // Tool support is off here, but with no tools offered this costs nothing, so the note about
    // running on the device stands alone.
    const auto none = AgentCompatibility::check(profileWith(), {true, false, 100000}, {});
    EXPECT_EQ(severities(none), std::vector<Severity>{Severity::note});
    EXPECT_TRUE(none.usableTools.empty());

    const auto onDevice = AgentCompatibility::check(profileWith(), {true, false}, offered);
    ASSERT_EQ(severities(onDevice), (std::vector<Severity>{Severity::limitation, Severity::note}));
    EXPECT_TRUE(onDevice.issues[0].message.starts_with("This on-device model has no tool-calling "
                                                       "format"));
    // The noun depends on the device, so the expected text is put together from the same constant.
    EXPECT_EQ(onDevice.issues[1].message,
              "This agent runs on this " + std::string(core::DeviceName::noun) +
                  ". Nothing is sent to a cloud model; web tools still reach the websites you "
                  "approve.");
    EXPECT_TRUE(onDevice.usableTools.empty());
    // A limitation takes the tools away but does not stop the run; only a blocking issue does.
    EXPECT_TRUE(onDevice.canRun());

    const auto cloud = AgentCompatibility::check(profileWith(), {false, false}, offered);
    EXPECT_EQ(cloud.issues.at(0).message,
              "This model does not support tools, so the agent will answer without them.");
    const auto unknown = AgentCompatibility::check(profileWith(), {false, std::nullopt}, offered);
    // Unknown tool support gets the benefit of the doubt: both tools stay usable and a note is the
    // only issue.
    EXPECT_EQ(severities(unknown), std::vector<Severity>{Severity::note});
    EXPECT_EQ(unknown.usableTools.size(), 2u);
}

TEST(AgentCompatibility, ContextRoomBlocksBelowThePromptAnswerAndInputFloor) {
    // The third budget, the cap on tokens per turn, is left off, so the fixed answer reserve of
    // 1024 applies.
    auto profile = profileWith({}, AgentBudgets(12, 30, std::nullopt));
    const auto fixed = fixedSize(profile, offered);
    const auto reserve = 1024; // no per-turn cap
    const auto at = [&](std::int64_t context) {
        return AgentCompatibility::check(profile, {false, true, context}, offered);
    };
    // One token short of the floor of 256 for input. If the prompt took 500 tokens, a context of
    // 1779 would block and 1780 would run.
    const auto blocked = at(fixed + reserve + 255);
    ASSERT_EQ(severities(blocked), std::vector<Severity>{Severity::blocking});
    EXPECT_EQ(blocked.issues[0].message,
              "The instructions and tool descriptions need about " + std::to_string(fixed) +
                  " tokens and the answer 1024, but this model's context holds " +
                  std::to_string(fixed + reserve + 255) +
                  ". Remove tools, shorten the instructions or pick a model with a longer "
                  "context.");
    EXPECT_FALSE(blocked.canRun());
    EXPECT_TRUE(at(fixed + reserve + 256).canRun());

    // The limitation needs a prompt larger than the answer reserve and the floor together.
    profile.instructions = std::string(20000, 'i');
    const auto big = fixedSize(profile, offered);
    // With big at least 1281, a context of 2 * big - 1 still covers the prompt plus 1280, so the
    // blocking issue cannot hide the limitation tested next.
    ASSERT_GT(big, reserve + 256);
    // The limitation appears once the prompt takes more than half the context: one token under
    // twice its size triggers it, exactly twice does not.
    const auto limited = AgentCompatibility::check(profile, {false, true, 2 * big - 1}, offered);
    EXPECT_EQ(severities(limited), std::vector<Severity>{Severity::limitation});
    EXPECT_TRUE(AgentCompatibility::check(profile, {false, true, 2 * big}, offered).issues.empty());
}

TEST(AgentCompatibility, OnDeviceNotesFollowTheBlockingIssue) {
    auto profile = profileWith();
    // Allowing delegation adds the note on sub-agents, which comes before the general on-device
    // note.
    profile.delegation = DelegationPolicy(true);
    // A context of 10 tokens cannot hold the prompt. The notes are still listed after the blocking
    // issue, so the user sees the full picture.
    const auto result = AgentCompatibility::check(profile, {true, true, 10}, offered);
    EXPECT_EQ(severities(result),
              (std::vector<Severity>{Severity::blocking, Severity::note, Severity::note}));
    EXPECT_EQ(result.issues[1].message, "Sub-agents on an on-device model run one after the "
                                        "other: the device runs one generation at a time.");
    EXPECT_FALSE(result.canRun());
}

} // namespace agentCompatibilityTests
} // namespace
} // namespace zorva::agents
