#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaAgents/Tools/CalculatorTool.hpp"
#include "ZorvaAgents/Tools/DataTransformTool.hpp"
#include "ZorvaAgents/Tools/DateTimeTool.hpp"
#include "ZorvaAgents/Tools/RegexExtractTool.hpp"
#include "ZorvaAgents/Tools/ServiceTools.hpp"
#include "ZorvaAgents/Tools/TextStatsTool.hpp"
#include "ZorvaAgents/Tools/UnitConvertTool.hpp"

#include <memory>

namespace zorva::agents {
namespace {

constexpr double regexTimeLimit = 0.5;

} // namespace

// The order the tool catalogue shows: calculator, datetime (with `services.now` and
// `services.defaultTimeZone`), data_transform, text_stats, regex_extract (0.5 s limit),
// unit_convert; then document_search; read_file and write_file; web_fetch (2,000,000 bytes,
// 20,000 characters, 20 s); web_search; conversation_search; memory_search and remember, each
// only with its back end.
ToolRegistry ToolRegistry::standard(const StandardToolServices &services) {
    ToolRegistry registry;
    registry.registerTool(std::make_shared<const CalculatorTool>());
    registry.registerTool(
        std::make_shared<const DateTimeTool>(services.now, services.defaultTimeZone));
    registry.registerTool(std::make_shared<const DataTransformTool>());
    registry.registerTool(std::make_shared<const TextStatsTool>());
    registry.registerTool(std::make_shared<const RegexExtractTool>(regexTimeLimit));
    registry.registerTool(std::make_shared<const UnitConvertTool>());
    // The tools with a back end, each registered only when given.
    registerServiceTools(registry, services);
    return registry;
}

} // namespace zorva::agents
