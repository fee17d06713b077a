#pragma once

#include "ZorvaAgents/Tools/BoundedRegex.hpp"
#include "ZorvaAgents/Tools/ComputationTool.hpp"

namespace zorva::agents {

// "regex_extract": every match of a pattern, or one capture group of each, in a text the agent
// already holds.
class RegexExtractTool final : public ComputationTool {
public:
    explicit RegexExtractTool(double timeLimit = BoundedRegex::defaultTimeLimit);

    [[nodiscard]] double timeLimit() const noexcept { return m_timeLimit; }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    double m_timeLimit;
};

} // namespace zorva::agents
