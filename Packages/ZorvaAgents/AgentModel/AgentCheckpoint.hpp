#pragma once

#include "ZorvaAgents/AgentModel/AgentPlan.hpp"
#include "ZorvaAgents/AgentModel/CostLedger.hpp"
#include "ZorvaAgents/Approvals/ApprovalGrants.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::agents {

// The resumable state of a top-level run. A complete snapshot, images included; the engine
// only hands it out, the application stores it.
struct AgentCheckpoint {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    core::UUID runID;
    std::string profileID;
    std::string goal;
    // The conversation so far without the system prompt.
    std::vector<core::PromptMessage> messages;
    std::int64_t step = 0;
    std::int64_t toolCalls = 0;
    core::TokenUsage usage;
    CostLedger cost;
    std::optional<AgentPlan> plan;
    ApprovalGrants grants;
    // Signatures of the most recent calls, oldest first.
    std::vector<std::string> recentCalls;
    bool sawFlaggedContent = false;
    // Seconds of run time over the run and all its resumptions.
    double elapsed = 0;
    core::Date savedAt{};
    bool isComplete = false;
    // The call about to run when the checkpoint was made; possibly run on resumption.
    std::optional<std::string> inFlightCallID;

    // Compact JSON with sorted member names. Throws std::invalid_argument for a number that is
    // not finite, which JSON cannot hold.
    [[nodiscard]] std::string encoded() const;
    // Throws DecodingError for a document that is damaged, ZorvaError unsupported for one that a
    // newer version wrote (told apart even when the rest no longer reads).
    [[nodiscard]] static AgentCheckpoint decode(std::string_view bytes);

    static constexpr auto fields() {
        using core::field;
        using C = AgentCheckpoint;
        return std::tuple{field("version", &C::version),
                          field("runID", &C::runID),
                          field("profileID", &C::profileID),
                          field("goal", &C::goal),
                          field("messages", &C::messages),
                          field("step", &C::step),
                          field("toolCalls", &C::toolCalls),
                          field("usage", &C::usage),
                          field("cost", &C::cost),
                          field("plan", &C::plan),
                          field("grants", &C::grants),
                          field("recentCalls", &C::recentCalls),
                          field("sawFlaggedContent", &C::sawFlaggedContent),
                          field("elapsed", &C::elapsed),
                          field("savedAt", &C::savedAt),
                          field("isComplete", &C::isComplete),
                          field("inFlightCallID", &C::inFlightCallID)};
    }
    friend bool operator==(const AgentCheckpoint &a, const AgentCheckpoint &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AgentCheckpoint>
    : zorva::core::FieldHash<zorva::agents::AgentCheckpoint> {};
