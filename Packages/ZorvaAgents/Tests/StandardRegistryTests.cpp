/*
 * Checks the standard registry when it is given no services: the exact tool names in order, their
 * risk and the time limit of the regex tool.
 */
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaAgents/Tools/RegexExtractTool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorva::agents {
namespace {
namespace standardRegistryTests {

TEST(StandardRegistry, RegistersTheComputationToolsInCatalogueOrder) {
    const auto registry = ToolRegistry::standard();
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"calculator", "datetime", "data_transform", "text_stats",
                                        "regex_extract", "unit_convert"}));
    for (const auto &name : registry.names()) {
        EXPECT_EQ(registry.tool(name)->risk(), ToolRisk::safe) << name;
        EXPECT_EQ(registry.tool(name)->name(), name);
    }
    // The cast gives a null pointer if another class is registered under this name, so the
    // assertion has to come before timeLimit is read.
    const auto regex =
        std::dynamic_pointer_cast<const RegexExtractTool>(registry.tool("regex_extract"));
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->timeLimit(), 0.5);
}

} // namespace standardRegistryTests
} // namespace
} // namespace zorva::agents
