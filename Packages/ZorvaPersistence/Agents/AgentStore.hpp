#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentEnums.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// The agents the user defined, their runs and the runs' steps. Everything free-form that
// reaches a run or a step is redacted before its transaction.

// Stores the profile with `updatedAt` = `at`: the whole row of a stored id is replaced, a new
// id is inserted.
void saveAgentProfile(const ZorvaStore &store, const AgentProfileRecord &profile, core::Date at);
// By name under ASCII case folding, then id; rows that no longer decode are left out.
[[nodiscard]] std::vector<AgentProfileRecord> agentProfiles(const ZorvaStore &store);
// Absent for an unknown id; a row that no longer decodes fails with its decoding error.
[[nodiscard]] std::optional<AgentProfileRecord> agentProfile(const ZorvaStore &store,
                                                             std::string_view id);
// The profile's runs stay, without their link to it. An unknown id changes nothing.
void deleteAgentProfile(const ZorvaStore &store, std::string_view id);

// A new running run of the profile with the redacted goal; without the profile's row the run
// keeps its name and model but links to no profile.
AgentRunRecord startAgentRun(const ZorvaStore &store, const AgentProfileRecord &profile,
                             std::string_view goal, core::Date at);
// Stores the draft as the run's next step (texts and JSON redacted) and adds it to the run's
// counters, usage and cost, in one transaction; notFound ("This item") for an unknown run.
AgentStepRecord appendAgentStep(const ZorvaStore &store, std::string_view runID,
                                const AgentStepDraft &draft);
// Replaces the output, the decision and the text where given (redacted), and always sets
// `finishedAt`; the run is not touched. notFound ("This item") for an unknown step.
void completeAgentStep(const ZorvaStore &store, std::string_view id,
                       const std::optional<core::JSONValue> &output,
                       std::optional<ApprovalDecision> approval,
                       const std::optional<std::string> &text, core::Date at);
// Sets the status, `finishedAt` (the time when finished, else cleared) and, when given, the
// redacted result and error; notFound ("This item") for an unknown run.
void setAgentRunStatus(const ZorvaStore &store, std::string_view id, AgentRunStatus status,
                       const std::optional<std::string> &result,
                       const std::optional<std::string> &error, core::Date at);
// Runs left running or awaiting approval become cancelled at `at`; returns how many.
std::int64_t recoverInterruptedAgentRuns(const ZorvaStore &store, core::Date at);
// Runs and steps read back have their result, error and step text redacted again.
// Absent for an unknown id.
[[nodiscard]] std::optional<AgentRunRecord> agentRun(const ZorvaStore &store, std::string_view id);
// Newest first, ties by id; only the profile's runs when a profile id is given; at most
// `limit` rows (all when absent or negative), counted before rows that no longer decode are
// left out.
[[nodiscard]] std::vector<AgentRunRecord> agentRuns(const ZorvaStore &store,
                                                    const std::optional<std::string> &profileID,
                                                    std::optional<std::int64_t> limit);
// In ordinal order; rows that no longer decode are left out.
[[nodiscard]] std::vector<AgentStepRecord> agentSteps(const ZorvaStore &store,
                                                      std::string_view runID);
// Removes the run, its steps and its saved checkpoint. An unknown id changes nothing.
void deleteAgentRun(const ZorvaStore &store, std::string_view id);
// Adds one usage row (origin agent) of the run's summed usage and cost; nothing for a run
// without a model. notFound ("This item") for an unknown run.
void recordAgentRunUsage(const ZorvaStore &store, std::string_view runID, core::Date at);

} // namespace zorva::persistence
