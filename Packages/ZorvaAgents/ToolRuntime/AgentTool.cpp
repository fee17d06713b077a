/*
 * Holds the default address probe, which defers to AgentSession, and gathers a tool's virtual
 * members into one descriptor.
 */
#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

#include "ZorvaAgents/AgentRunner/AgentSession.hpp"

namespace zorva::agents {

std::vector<core::URL> AgentTool::outboundProbes(const core::JSONValue &arguments) const {
    return AgentSession::urls(arguments);
}

ToolDescriptor AgentTool::descriptor() const {
    // A local copy, so its members can be moved out.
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
