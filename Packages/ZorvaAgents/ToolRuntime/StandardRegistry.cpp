#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaAgents/Tools/ServiceTools.hpp"

namespace zorva::agents {

// The order the tool catalogue shows: calculator, datetime (with `services.now` and
// `services.defaultTimeZone`), data_transform, text_stats, regex_extract (0.5 s limit),
// unit_convert; then document_search; read_file and write_file; web_fetch (2,000,000 bytes,
// 20,000 characters, 20 s); web_search; conversation_search; memory_search and remember, each
// only with its back end. The built-in tools register here as they are added.
ToolRegistry ToolRegistry::standard(const StandardToolServices &services) {
    ToolRegistry registry;
    registerServiceTools(registry, services);
    return registry;
}

} // namespace zorva::agents
