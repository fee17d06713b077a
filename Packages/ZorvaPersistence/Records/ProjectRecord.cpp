/*
 * Builds a project from its parts, moving the texts and the default model into the record. In the
 * initializers the names in parentheses mean the parameters, so updatedAt falls back to the
 * createdAt argument, not the member.
 */
#include "ZorvaPersistence/Records/ProjectRecord.hpp"

namespace zorva::persistence {

ProjectRecord::ProjectRecord(std::string id, std::string name, std::string instructions,
                             std::string symbol, std::optional<core::ModelRef> defaultModel,
                             std::optional<core::RoutingMode> routingMode, bool archived,
                             core::Date createdAt, std::optional<core::Date> updatedAt)
    : id(std::move(id))
    , name(std::move(name))
    , instructions(std::move(instructions))
    , symbol(std::move(symbol))
    , defaultModel(std::move(defaultModel))
    , routingMode(routingMode)
    , archived(archived)
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt)) {}

} // namespace zorva::persistence
