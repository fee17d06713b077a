#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentEnums.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

class ZorvaStore;

// The runs of agents and their steps.

// Stores the draft as the run's next step (texts and JSON redacted) and adds it to the run's
// counters, usage and cost, in one transaction; notFound ("This item") for an unknown run.
AgentStepRecord appendAgentStep(const ZorvaStore &store, std::string_view runID,
                                const AgentStepDraft &draft);
// Sets the status, `finishedAt` (the time when finished, else cleared) and, when given, the
// redacted result and error; notFound ("This item") for an unknown run.
void setAgentRunStatus(const ZorvaStore &store, std::string_view id, AgentRunStatus status,
                       const std::optional<std::string> &result,
                       const std::optional<std::string> &error, core::Date at);
// Runs left running or awaiting approval become cancelled at `at`; returns how many.
std::int64_t recoverInterruptedAgentRuns(const ZorvaStore &store, core::Date at);

} // namespace zorva::persistence
