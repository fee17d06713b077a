/*
 * Builds an agent profile record from its parts, taking the limits and texts as given, without
 * range checks or trimming.
 */
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"

namespace zorva::persistence {

// Inside the parentheses each name means the parameter, not the field, so the fallback of
// `updatedAt` to `createdAt` doesn't depend on the order in which the fields are declared.
AgentProfileRecord::AgentProfileRecord(std::string id, std::string name, std::string instructions,
                                       core::ModelRef model, std::vector<std::string> allowedTools,
                                       std::int64_t maxSteps, std::int64_t maxToolCalls,
                                       std::int64_t maxOutputTokens,
                                       std::optional<double> maxCostUSD,
                                       AgentMemoryPolicy memoryPolicy, core::Date createdAt,
                                       std::optional<core::Date> updatedAt)
    : id(std::move(id))
    , name(std::move(name))
    , instructions(std::move(instructions))
    , model(std::move(model))
    , allowedTools(std::move(allowedTools))
    , maxSteps(maxSteps)
    , maxToolCalls(maxToolCalls)
    , maxOutputTokens(maxOutputTokens)
    , maxCostUSD(maxCostUSD)
    , memoryPolicy(memoryPolicy)
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt)) {}

} // namespace zorva::persistence
