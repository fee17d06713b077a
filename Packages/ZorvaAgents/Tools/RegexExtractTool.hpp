#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/Tools/BoundedRegex.hpp"

namespace zorva::agents {

// "regex_extract": every match of a pattern, or one capture group of each, in a text the agent
// already holds.
class RegexExtractTool final : public AgentTool {
public:
    explicit RegexExtractTool(double timeLimit = BoundedRegex::defaultTimeLimit);

    [[nodiscard]] core::ToolDefinition definition() const override { return m_definition; }
    [[nodiscard]] ToolRisk risk() const override { return ToolRisk::safe; }
    [[nodiscard]] double timeLimit() const noexcept { return m_timeLimit; }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    double m_timeLimit;
    core::ToolDefinition m_definition;
};

} // namespace zorva::agents
