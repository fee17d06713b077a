#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// What of an agent profile must survive a restart and has no column in its table row: kept as
// JSON in a settings row of its own. Unknown keys are ignored; a missing key takes its default
// (no total-token or wall-clock limit, no hosts, planning on, balanced, delegation off).
struct AgentProfileExtras {
    std::optional<std::int64_t> maxTotalTokens;
    // Seconds.
    std::optional<double> wallClockLimit;
    std::vector<std::string> preApprovedWebHosts;
    bool planningEnabled = true;
    agents::AutonomyProfile autonomy = agents::AutonomyProfile::balanced();
    agents::DelegationPolicy delegation;

    // The settings row of a profile's extras.
    [[nodiscard]] static std::string key(std::string_view profileID);
    // What a profile without a readable extras row gets: unlike a row lacking the key, a
    // wall-clock limit of 600 seconds.
    [[nodiscard]] static AgentProfileExtras missingRow();
    // The extras of a profile, as they are saved.
    [[nodiscard]] static AgentProfileExtras of(const agents::AgentProfile &profile);

    [[nodiscard]] static AgentProfileExtras fromJSON(const core::JSONValue &json,
                                                     const core::CodingOptions &options = {});

    static constexpr auto fields() {
        using core::field;
        using E = AgentProfileExtras;
        return std::tuple{field("maxTotalTokens", &E::maxTotalTokens),
                          field("wallClockLimit", &E::wallClockLimit),
                          field("preApprovedWebHosts", &E::preApprovedWebHosts),
                          field("planningEnabled", &E::planningEnabled),
                          field("autonomy", &E::autonomy),
                          field("delegation", &E::delegation)};
    }
    friend bool operator==(const AgentProfileExtras &a, const AgentProfileExtras &b) {
        return core::equalFields(a, b);
    }
};

// The table row of a profile: its budgets' columns (2048 output tokens when it has no per-turn
// limit), no memory, created at `createdAt`.
[[nodiscard]] persistence::AgentProfileRecord
storedProfileRecord(const agents::AgentProfile &profile, core::Date createdAt);
// A profile from its row and extras (those of a missing row when absent): budgets through their
// clamps with the fixed limits, default parameters, no context window.
[[nodiscard]] agents::AgentProfile loadedProfile(const persistence::AgentProfileRecord &record,
                                                 const std::optional<AgentProfileExtras> &extras);

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::AgentProfileExtras>
    : zorva::core::FieldHash<zorva::ui::AgentProfileExtras> {};
