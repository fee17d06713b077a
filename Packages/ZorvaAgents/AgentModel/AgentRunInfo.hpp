#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::agents {

// A run as it starts (or resumes). Every member is required when reading.
struct AgentRunInfo {
    core::UUID runID;
    std::string profileID;
    std::string profileName;
    std::string goal;
    core::ModelRef model;
    // The tools offered to the model, in the order offered.
    std::vector<std::string> tools;
    // Steps already taken: 0 for a new run, the checkpoint's step for a resumed one.
    std::int64_t resumedAfterStep;
    core::Date startedAt;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("runID", &AgentRunInfo::runID),
                          field("profileID", &AgentRunInfo::profileID),
                          field("profileName", &AgentRunInfo::profileName),
                          field("goal", &AgentRunInfo::goal),
                          field("model", &AgentRunInfo::model),
                          field("tools", &AgentRunInfo::tools),
                          field("resumedAfterStep", &AgentRunInfo::resumedAfterStep),
                          field("startedAt", &AgentRunInfo::startedAt)};
    }
    friend bool operator==(const AgentRunInfo &a, const AgentRunInfo &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AgentRunInfo>
    : zorva::core::FieldHash<zorva::agents::AgentRunInfo> {};
