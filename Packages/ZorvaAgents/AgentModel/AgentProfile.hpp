#pragma once

#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaAgents/Delegation/DelegationPolicy.hpp"
#include "ZorvaAgents/Permissions/AutonomyProfile.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::agents {

// An agent's definition; a run works on its own copy.
struct AgentProfile {
    std::string id;
    std::string name;
    // The user's instructions, placed in the system prompt.
    std::string instructions;
    core::ModelRef model;
    // Tools the agent may be offered.
    std::vector<std::string> allowedTools;
    AgentBudgets budgets;
    // Hosts whose web fetches count as approved for the whole run.
    std::vector<std::string> preApprovedWebHosts;
    core::GenerationParameters parameters;
    // Whether the plan tool is offered.
    bool planningEnabled;
    // When set, the conversation is fitted into this many tokens before each turn.
    std::optional<std::int64_t> contextWindow;
    AutonomyProfile autonomy;
    DelegationPolicy delegation;

    AgentProfile(std::string id, std::string name, std::string instructions, core::ModelRef model,
                 std::vector<std::string> allowedTools = {}, AgentBudgets budgets = AgentBudgets(),
                 std::vector<std::string> preApprovedWebHosts = {},
                 core::GenerationParameters parameters = core::GenerationParameters::defaultValue(),
                 bool planningEnabled = true,
                 std::optional<std::int64_t> contextWindow = std::nullopt,
                 AutonomyProfile autonomy = AutonomyProfile::balanced(),
                 DelegationPolicy delegation = DelegationPolicy());

    // "id", "name" and "model" are required; every other key has its default.
    [[nodiscard]] static AgentProfile fromJSON(const core::JSONValue &json,
                                               const core::CodingOptions &options = {});

    static constexpr auto fields() {
        using core::field;
        using P = AgentProfile;
        return std::tuple{field("id", &P::id),
                          field("name", &P::name),
                          field("instructions", &P::instructions),
                          field("model", &P::model),
                          field("allowedTools", &P::allowedTools),
                          field("budgets", &P::budgets),
                          field("preApprovedWebHosts", &P::preApprovedWebHosts),
                          field("parameters", &P::parameters),
                          field("planningEnabled", &P::planningEnabled),
                          field("contextWindow", &P::contextWindow),
                          field("autonomy", &P::autonomy),
                          field("delegation", &P::delegation)};
    }
    friend bool operator==(const AgentProfile &a, const AgentProfile &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AgentProfile>
    : zorva::core::FieldHash<zorva::agents::AgentProfile> {};
