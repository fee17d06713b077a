/*
 * Builds a preset from its parts: texts passed by value are moved into place, and an update time
 * left out falls back to the creation time.
 */
#include "ZorvaPersistence/Records/PresetRecord.hpp"

namespace zorva::persistence {

PresetRecord::PresetRecord(std::string id, std::string name, std::string system,
                           core::GenerationParameters parameters, core::Date createdAt,
                           std::optional<core::Date> updatedAt)
    : id(std::move(id))
    , name(std::move(name))
    , system(std::move(system))
    , parameters(std::move(parameters))
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt)) {}

} // namespace zorva::persistence
