#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

class ZorvaStore;

// The prompt studio's templates and their versions.

// Creates the template (a new or the given id, version 1) or saves a new version of it; every
// save writes a version row with the note.
PromptTemplateRecord saveTemplate(const ZorvaStore &store, const std::optional<std::string> &id,
                                  const std::string &name, const std::string &system,
                                  const std::string &userTemplate,
                                  const core::GenerationParameters &parameters,
                                  const std::optional<std::string> &note, core::Date at);
// Saves an old version's contents again as the newest version; notFound ("This item" for the
// template, "This version" for the version).
PromptTemplateRecord restoreTemplateVersion(const ZorvaStore &store, std::string_view templateID,
                                            std::int64_t version, core::Date at);

} // namespace zorva::persistence
