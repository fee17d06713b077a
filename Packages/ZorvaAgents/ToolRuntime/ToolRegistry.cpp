/*
 * Stores tools in a map for lookup and keeps a separate list of names for their order.
 * Registration writes both together, so each listed name has an entry in the map. For a model's
 * call, definitions() turns the agent's allow-list into the tools to offer, and resolve() checks a
 * call against that same list, reusing definitions() to word its refusal.
 */
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <set>

namespace zorva::agents {

namespace {

// The name comes from the caller at any length; this keeps it from filling the error message.
constexpr std::size_t quotedNameCharacters = 80;

} // namespace

ToolRegistry::ToolRegistry(std::vector<Tool> tools) {
    for (auto &tool : tools) {
        registerTool(std::move(tool));
    }
}

void ToolRegistry::registerTool(Tool tool) {
    // The tool must not be null, as it is asked for its name at once.
    auto name = tool->name();
    if (!m_tools.contains(name)) {
        m_names.push_back(name);
    }
    m_tools.insert_or_assign(std::move(name), std::move(tool));
}

ToolRegistry::Tool ToolRegistry::tool(std::string_view name) const {
    const auto found = m_tools.find(name);
    return found == m_tools.end() ? nullptr : found->second;
}

ToolRegistry::Tool ToolRegistry::resolve(std::string_view name,
                                         const std::vector<std::string> &allowed) const {
    // A registered tool outside `allowed` gets the same error as a name that does not exist.
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) {
        if (auto found = tool(name)) {
            return found;
        }
    }
    std::string tail;
    for (const auto &definition : definitions(allowed)) {
        tail += (tail.empty() ? "Available tools: " : ", ") + definition.name;
    }
    tail = tail.empty() ? "No tool is available." : tail + ".";
    throw ToolError("The tool “" + std::string(core::text::prefix(name, quotedNameCharacters)) +
                    "” is not available to this agent. " + tail);
}

std::vector<core::ToolDefinition>
ToolRegistry::definitions(const std::vector<std::string> &allowed) const {
    std::vector<core::ToolDefinition> offered;
    // The views point into `allowed`, which outlives this set.
    std::set<std::string_view> seen;
    for (const auto &name : allowed) {
        if (!seen.insert(name).second) {
            continue;
        }
        // An allowed name without a registered tool is passed over silently.
        if (const auto found = tool(name)) {
            offered.push_back(found->definition());
        }
    }
    return offered;
}

std::vector<ToolDescriptor> ToolRegistry::descriptors() const {
    std::vector<ToolDescriptor> described;
    described.reserve(m_names.size());
    for (const auto &name : m_names) {
        described.push_back(m_tools.at(name)->descriptor());
    }
    return described;
}

} // namespace zorva::agents
