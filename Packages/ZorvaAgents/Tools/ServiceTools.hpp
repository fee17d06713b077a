#pragma once

#include "ZorvaAgents/ToolRuntime/StandardToolServices.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"

namespace zorva::agents {

// The standard registry's tools that work through a back end, in their fixed order, each only
// when its back end is given: document_search; read_file and write_file; web_fetch (2,000,000
// bytes, 20,000 characters, 20 s); web_search; conversation_search; memory_search and remember.
void registerServiceTools(ToolRegistry &registry, const StandardToolServices &services);

} // namespace zorva::agents
