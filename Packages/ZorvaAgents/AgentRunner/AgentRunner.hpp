#pragma once

#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/AgentRunner/AgentRun.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaCore/Domain/Pricing.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::agents {

// The entry point of the agent engine: starts runs of a profile towards a goal, each on a thread
// of its own, and hands back their events. A value; copies share the approval handler.
struct AgentRunner {
    core::InferenceOrchestrator orchestrator;
    // The tools calls are resolved against; its names also feed the injection scanner.
    ToolRegistry registry;
    // Asked when a call needs the user's approval; never null.
    std::shared_ptr<ApprovalHandler> approvals;

    AgentRunner(core::InferenceOrchestrator orchestrator, ToolRegistry registry,
                std::shared_ptr<ApprovalHandler> approvals);

    // Returns at once; everything else arrives as events. A checkpoint resumes its run: its
    // run id, goal and conversation replace `goal` and `history`.
    [[nodiscard]] AgentRun start(AgentProfile profile, std::string goal,
                                 std::vector<core::PromptMessage> history = {},
                                 std::optional<core::Pricing> pricing = std::nullopt,
                                 std::optional<AgentCheckpoint> resumeFrom = std::nullopt) const;
    // start() without the handle: the caller stops the run by dropping the stream.
    [[nodiscard]] core::AsyncStream<AgentEvent>
    run(AgentProfile profile, std::string goal, std::vector<core::PromptMessage> history = {},
        std::optional<core::Pricing> pricing = std::nullopt,
        std::optional<AgentCheckpoint> resumeFrom = std::nullopt) const;

    // The definitions offered to a session's model: "update_plan" when planning is on,
    // "delegate" while delegation is on and `depth` is below its limit, then the registered
    // tools of the allowed list in its order (never one of the two reserved names).
    [[nodiscard]] std::vector<core::ToolDefinition> offeredTools(const AgentProfile &profile,
                                                                 std::int64_t depth) const;
    // The session's system prompt: the instructions (or an identity sentence), the tool rules
    // and the data rule, the plan and delegation hints, and the closing paragraph.
    [[nodiscard]] static std::string systemPrompt(const AgentProfile &profile,
                                                  const std::vector<core::ToolDefinition> &tools);
};

} // namespace zorva::agents
