#pragma once

#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <string>

namespace zorva::agents::testing {

// Runs a call the way the engine does: resolved through a registry, arguments checked against
// the tool's schema, then run.
template <class Tool>
ToolOutput callThroughRegistry(std::shared_ptr<const Tool> tool, const core::JSONValue &arguments) {
    const ToolRegistry registry({tool});
    const auto resolved = registry.resolve(tool->name(), {tool->name()});
    SchemaValidator::validate(arguments, resolved->definition());
    resolved->preflight(arguments);
    return resolved->run(arguments, ToolContext{{}, "call-1", 20'000}, {});
}

// The message of the ToolError `body` throws, which must not be transient.
template <class Body>
std::string toolFailure(Body &&body) {
    try {
        body();
    } catch (const ToolError &error) {
        EXPECT_FALSE(error.isTransient());
        return error.message();
    }
    ADD_FAILURE() << "no ToolError";
    return {};
}

// The process in a locale that writes numbers with a decimal comma, while it lives.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        const char *previous = std::setlocale(LC_ALL, nullptr);
        m_saved = previous ? previous : "C";
        EXPECT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "scripts/bootstrap generates de_DE.UTF-8";
        std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
    }
    ~CommaDecimalLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, m_saved.c_str());
    }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

private:
    std::string m_saved;
};

} // namespace zorva::agents::testing
