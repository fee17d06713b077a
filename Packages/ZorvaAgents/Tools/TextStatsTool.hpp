#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

namespace zorva::agents {

// "text_stats": exact character, word, line, sentence, paragraph and byte counts of a text.
class TextStatsTool final : public AgentTool {
public:
    // Texts above this many UTF-8 bytes are refused.
    static constexpr std::size_t maxBytes = 2'000'000;

    TextStatsTool();

    [[nodiscard]] core::ToolDefinition definition() const override { return m_definition; }
    [[nodiscard]] ToolRisk risk() const override { return ToolRisk::safe; }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    core::ToolDefinition m_definition;
};

} // namespace zorva::agents
