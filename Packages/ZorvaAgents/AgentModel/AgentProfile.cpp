/*
 * Builds an agent profile, either from ready values or from JSON. The JSON path reads every key
 * into a local value first, filling in defaults for absent optional ones, and then goes through
 * the same constructor as direct callers do.
 */
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"

namespace zorva::agents {

// Parameters share the members' names; inside each initializer's parentheses the name means the
// parameter, so every value is moved from the argument.
AgentProfile::AgentProfile(std::string id, std::string name, std::string instructions,
                           core::ModelRef model, std::vector<std::string> allowedTools,
                           AgentBudgets budgets, std::vector<std::string> preApprovedWebHosts,
                           core::GenerationParameters parameters, bool planningEnabled,
                           std::optional<std::int64_t> contextWindow, AutonomyProfile autonomy,
                           DelegationPolicy delegation)
    : id(std::move(id))
    , name(std::move(name))
    , instructions(std::move(instructions))
    , model(std::move(model))
    , allowedTools(std::move(allowedTools))
    , budgets(std::move(budgets))
    , preApprovedWebHosts(std::move(preApprovedWebHosts))
    , parameters(std::move(parameters))
    , planningEnabled(planningEnabled)
    , contextWindow(contextWindow)
    , autonomy(std::move(autonomy))
    , delegation(delegation) {}

AgentProfile AgentProfile::fromJSON(const core::JSONValue &json,
                                    const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    auto id = in.required<std::string>("id");
    auto name = in.required<std::string>("name");
    auto model = in.required<core::ModelRef>("model");
    // The empty text is a default for JSON only; the constructor requires instructions from its
    // caller.
    auto instructions = in.optional<std::string>("instructions").value_or("");
    auto tools =
        in.optional<std::vector<std::string>>("allowedTools").value_or(std::vector<std::string>{});
    // This and the defaults below repeat those of the constructor's declaration, so a change to
    // one must be made in both.
    auto budgets = in.optional<AgentBudgets>("budgets").value_or(AgentBudgets());
    auto hosts = in.optional<std::vector<std::string>>("preApprovedWebHosts")
                     .value_or(std::vector<std::string>{});
    auto parameters = in.optional<core::GenerationParameters>("parameters")
                          .value_or(core::GenerationParameters::defaultValue());
    const auto planning = in.optional<bool>("planningEnabled").value_or(true);
    // No default is filled in: an absent window stays absent.
    const auto window = in.optional<std::int64_t>("contextWindow");
    auto autonomy = in.optional<AutonomyProfile>("autonomy").value_or(AutonomyProfile::balanced());
    const auto delegation =
        in.optional<DelegationPolicy>("delegation").value_or(DelegationPolicy());
    // Arguments go by position, not in the order read above. The first three are all strings, so a
    // swap among them would compile unnoticed.
    return AgentProfile(std::move(id), std::move(name), std::move(instructions), std::move(model),
                        std::move(tools), std::move(budgets), std::move(hosts),
                        std::move(parameters), planning, window, std::move(autonomy), delegation);
}

} // namespace zorva::agents
