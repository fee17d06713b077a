#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

namespace zorva::agents {

ToolDescriptor AgentTool::descriptor() const {
    auto tool = definition();
    return {std::move(tool.name),
            std::move(tool.summary),
            std::move(tool.parameters),
            outputSummary(),
            risk(),
            permission(),
            timeout(),
            isIdempotent()};
}

} // namespace zorva::agents
