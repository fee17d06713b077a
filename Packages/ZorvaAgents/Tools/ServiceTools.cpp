/*
 * Fills a registry with the tools whose back ends the application supplied. Each back end is
 * tested on its own, so an empty pointer leaves out just its own tools and the rest still
 * register, in the order of the calls below.
 */
#include "ZorvaAgents/Tools/ServiceTools.hpp"

#include "ZorvaAgents/Tools/DocumentTools.hpp"
#include "ZorvaAgents/Tools/KnowledgeTools.hpp"
#include "ZorvaAgents/Tools/WebFetchTool.hpp"

namespace zorva::agents {
namespace {

// These three limits reach WebFetchTool by position: bytes, then characters, then seconds.
constexpr std::int64_t webFetchMaxBytes = 2'000'000;
constexpr std::int64_t webFetchMaxCharacters = 20'000;
constexpr double webFetchTimeout = 20;

} // namespace

void registerServiceTools(ToolRegistry &registry, const StandardToolServices &services) {
    if (services.documents) {
        registry.registerTool(std::make_shared<DocumentSearchTool>(services.documents));
    }
    if (services.files) {
        registry.registerTool(std::make_shared<ReadFileTool>(services.files));
        registry.registerTool(std::make_shared<WriteFileTool>(services.files));
    }
    if (services.web) {
        registry.registerTool(
            std::make_shared<WebFetchTool>(services.web, services.webPolicy, webFetchMaxBytes,
                                           webFetchMaxCharacters, webFetchTimeout));
    }
    if (services.search) {
        registry.registerTool(std::make_shared<WebSearchTool>(services.search));
    }
    if (services.conversations) {
        registry.registerTool(std::make_shared<ConversationSearchTool>(services.conversations));
    }
    // Both tools are given the same store, so they have to be registered or left out together.
    if (services.memory) {
        registry.registerTool(std::make_shared<MemorySearchTool>(services.memory));
        registry.registerTool(std::make_shared<RememberTool>(services.memory));
    }
}

} // namespace zorva::agents
