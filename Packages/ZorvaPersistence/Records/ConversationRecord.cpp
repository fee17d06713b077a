/*
 * Builds a conversation from its full set of values and derives the token budget of its requests
 * from the model's window and the conversation's own cap and truncation strategy.
 */
#include "ZorvaPersistence/Records/ConversationRecord.hpp"

#include <algorithm>

namespace zorva::persistence {

// In the initialisers each name means the parameter, not the member it hides, so `updatedAt` falls
// back to the `createdAt` argument.
ConversationRecord::ConversationRecord(
    std::string id, std::string title, core::Date createdAt, std::optional<core::Date> updatedAt,
    bool pinned, bool archived, core::ModelRef model, std::string systemPrompt,
    core::GenerationParameters parameters, std::optional<std::int64_t> contextWindowCap,
    core::TruncationStrategy truncationStrategy, bool memoryEnabled,
    std::optional<std::string> presetID, std::optional<core::RoutingPreferences> routing,
    std::optional<std::string> activeLeafID, std::optional<std::string> projectID,
    std::optional<core::RoutingMode> routingMode,
    std::optional<core::ContextSummary> contextSummary, bool summarizeOlderTurns)
    : id(std::move(id))
    , title(std::move(title))
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt))
    , pinned(pinned)
    , archived(archived)
    , model(std::move(model))
    , systemPrompt(std::move(systemPrompt))
    , parameters(std::move(parameters))
    , contextWindowCap(contextWindowCap)
    , truncationStrategy(truncationStrategy)
    , memoryEnabled(memoryEnabled)
    , presetID(std::move(presetID))
    , routing(std::move(routing))
    , activeLeafID(std::move(activeLeafID))
    , projectID(std::move(projectID))
    , routingMode(routingMode)
    , contextSummary(std::move(contextSummary))
    , summarizeOlderTurns(summarizeOlderTurns) {}

// The cap can only lower the window, and the floor of 256 is applied after it, so it wins over
// both. A window of 8000 with a cap of 4000 gives 4000; with a cap of 100 it gives 256; with a cap
// of 9000 it stays 8000.
core::ContextBudget ConversationRecord::contextBudget(std::int64_t modelWindow,
                                                      std::int64_t reservedForOutput) const {
    std::int64_t window = modelWindow;
    if (contextWindowCap) {
        window = std::min(window, *contextWindowCap);
    }
    return core::ContextBudget(std::max<std::int64_t>(window, 256),
                               std::max<std::int64_t>(reservedForOutput, 0), truncationStrategy);
}

} // namespace zorva::persistence
