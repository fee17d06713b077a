#pragma once

#include "ZorvaAgents/Tools/ComputationTool.hpp"

namespace zorva::agents {

// "text_stats": exact character, word, line, sentence, paragraph and byte counts of a text.
class TextStatsTool final : public ComputationTool {
public:
    // Texts above this many UTF-8 bytes are refused.
    static constexpr std::size_t maxBytes = 2'000'000;

    TextStatsTool();

    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;
};

} // namespace zorva::agents
