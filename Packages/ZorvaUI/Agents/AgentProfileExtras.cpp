/*
 * Splits an agent profile into a table row and a set of extras for storage, and joins the two
 * again. storedProfileRecord and AgentProfileExtras::of each take their part of the same profile,
 * and both must be saved for loadedProfile to restore it. fromJSON reads the extras back key by
 * key, filling in defaults.
 */
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"

namespace zorva::ui {

// The ID "abc" gives "agents.profile.extras.abc".
std::string AgentProfileExtras::key(std::string_view profileID) {
    return "agents.profile.extras." + std::string(profileID);
}

AgentProfileExtras AgentProfileExtras::missingRow() {
    AgentProfileExtras extras;
    extras.wallClockLimit = 600.0;
    return extras;
}

AgentProfileExtras AgentProfileExtras::of(const agents::AgentProfile &profile) {
    // Values are matched to members by position, so this order must follow the declaration order
    // in the struct.
    return {profile.budgets.maxTotalTokens,
            profile.budgets.wallClockLimit,
            profile.preApprovedWebHosts,
            profile.planningEnabled,
            profile.autonomy,
            profile.delegation};
}

AgentProfileExtras AgentProfileExtras::fromJSON(const core::JSONValue &json,
                                                const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    AgentProfileExtras extras;
    // The two limits stay optional, since absence means no limit; the fields below fall back to a
    // concrete value.
    extras.maxTotalTokens = in.optional<std::int64_t>("maxTotalTokens");
    extras.wallClockLimit = in.optional<double>("wallClockLimit");
    extras.preApprovedWebHosts = in.optional<std::vector<std::string>>("preApprovedWebHosts")
                                     .value_or(std::vector<std::string>());
    extras.planningEnabled = in.optional<bool>("planningEnabled").value_or(true);
    extras.autonomy = in.optional<agents::AutonomyProfile>("autonomy")
                          .value_or(agents::AutonomyProfile::balanced());
    extras.delegation =
        in.optional<agents::DelegationPolicy>("delegation").value_or(agents::DelegationPolicy());
    return extras;
}

persistence::AgentProfileRecord storedProfileRecord(const agents::AgentProfile &profile,
                                                    core::Date createdAt) {
    const auto &budgets = profile.budgets;
    // The 2048 does not come back as "no limit": once stored, it is loaded as the profile's actual
    // per-turn figure.
    return persistence::AgentProfileRecord(
        profile.id, profile.name, profile.instructions, profile.model, profile.allowedTools,
        budgets.maxSteps, budgets.maxToolCalls, budgets.maxOutputTokensPerTurn.value_or(2048),
        budgets.maxTotalCostUSD, persistence::AgentMemoryPolicy::none, createdAt, std::nullopt);
}

agents::AgentProfile loadedProfile(const persistence::AgentProfileRecord &record,
                                   const std::optional<AgentProfileExtras> &stored) {
    const AgentProfileExtras extras = stored.value_or(AgentProfileExtras::missingRow());
    // The last five arguments are constants held in neither the row nor the extras, so other
    // values a profile had there are replaced on loading.
    agents::AgentBudgets budgets(record.maxSteps, record.maxToolCalls, record.maxOutputTokens,
                                 extras.maxTotalTokens, record.maxCostUSD, extras.wallClockLimit,
                                 12000, 3, 2, 0.8, 180.0);
    return agents::AgentProfile(record.id, record.name, record.instructions, record.model,
                                record.allowedTools, std::move(budgets), extras.preApprovedWebHosts,
                                core::GenerationParameters::defaultValue(), extras.planningEnabled,
                                std::nullopt, extras.autonomy, extras.delegation);
}

} // namespace zorva::ui
