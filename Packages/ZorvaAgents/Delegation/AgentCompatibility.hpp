#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::agents {

// What the application knows about a model before an agent runs on it; absent when unknown.
struct AgentModelFacts {
    bool isOnDevice;
    std::optional<bool> supportsTools;
    std::optional<std::int64_t> contextLength;
    // Not looked at by the check.
    std::optional<bool> supportsVision;
    std::optional<bool> supportsReasoning;

    AgentModelFacts(bool isOnDevice = false, std::optional<bool> supportsTools = std::nullopt,
                    std::optional<std::int64_t> contextLength = std::nullopt,
                    std::optional<bool> supportsVision = std::nullopt,
                    std::optional<bool> supportsReasoning = std::nullopt)
        : isOnDevice(isOnDevice)
        , supportsTools(supportsTools)
        , contextLength(contextLength)
        , supportsVision(supportsVision)
        , supportsReasoning(supportsReasoning) {}

    static constexpr auto fields() {
        using core::field;
        using F = AgentModelFacts;
        return std::tuple{
            field("isOnDevice", &F::isOnDevice), field("supportsTools", &F::supportsTools),
            field("contextLength", &F::contextLength), field("supportsVision", &F::supportsVision),
            field("supportsReasoning", &F::supportsReasoning)};
    }
    friend bool operator==(const AgentModelFacts &a, const AgentModelFacts &b) {
        return core::equalFields(a, b);
    }
};

// Whether a model suits an agent: findings for the user and the tools the agent can really use.
struct AgentCompatibility {
    enum class Severity { blocking, limitation, note };

    struct Issue {
        Severity severity = Severity::note;
        // A finished sentence; also the issue's identity.
        std::string message;

        [[nodiscard]] const std::string &id() const { return message; }
        static constexpr auto fields() {
            return std::tuple{core::field("severity", &Issue::severity),
                              core::field("message", &Issue::message)};
        }
        friend bool operator==(const Issue &a, const Issue &b) { return core::equalFields(a, b); }
    };

    std::vector<Issue> issues;
    // The offered tools the agent can use, in offered order.
    std::vector<std::string> usableTools;

    // Pure: `offered` is what the agent would be offered at the top level.
    [[nodiscard]] static AgentCompatibility check(const AgentProfile &profile,
                                                  const AgentModelFacts &facts,
                                                  const std::vector<core::ToolDefinition> &offered);
    // No issue blocks the run.
    [[nodiscard]] bool canRun() const;

    static constexpr auto fields() {
        return std::tuple{core::field("issues", &AgentCompatibility::issues),
                          core::field("usableTools", &AgentCompatibility::usableTools)};
    }
    friend bool operator==(const AgentCompatibility &a, const AgentCompatibility &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::AgentCompatibility::Severity> {
    using S = zorva::agents::AgentCompatibility::Severity;
    static constexpr std::array<std::pair<S, std::string_view>, 3> cases{{
        {S::blocking, "blocking"},
        {S::limitation, "limitation"},
        {S::note, "note"},
    }};
};

template <>
struct std::hash<zorva::agents::AgentModelFacts>
    : zorva::core::FieldHash<zorva::agents::AgentModelFacts> {};
template <>
struct std::hash<zorva::agents::AgentCompatibility::Issue>
    : zorva::core::FieldHash<zorva::agents::AgentCompatibility::Issue> {};
template <>
struct std::hash<zorva::agents::AgentCompatibility>
    : zorva::core::FieldHash<zorva::agents::AgentCompatibility> {};
