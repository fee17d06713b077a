#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class Database;
class ZorvaStore;

// The prompt studio's templates with their append-only version history, and presets. Lists
// leave out rows that no longer decode; one-row fetches give none for an unknown id and fail
// with the decoding error for a row that no longer decodes.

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
// By name under ASCII case folding, then id.
[[nodiscard]] std::vector<PromptTemplateRecord> templates(const ZorvaStore &store);
// The template with this id ("template" is a C++ keyword).
[[nodiscard]] std::optional<PromptTemplateRecord> promptTemplate(const ZorvaStore &store,
                                                                 std::string_view id);
// Highest version first.
[[nodiscard]] std::vector<PromptTemplateVersionRecord>
templateVersions(const ZorvaStore &store, std::string_view templateID);
// The template goes with all its versions; an unknown id changes nothing.
void deleteTemplate(const ZorvaStore &store, std::string_view id);
// One more than the template's highest stored version, or 1; inside the caller's write.
[[nodiscard]] std::int64_t nextTemplateVersion(Database &db, std::string_view templateID);

// Stores the preset with `updatedAt` = `at`: the whole row of a stored id is replaced
// (`createdAt` included), a new id is inserted.
void savePreset(const ZorvaStore &store, const PresetRecord &preset, core::Date at);
// By name under ASCII case folding, then id.
[[nodiscard]] std::vector<PresetRecord> presets(const ZorvaStore &store);
[[nodiscard]] std::optional<PresetRecord> preset(const ZorvaStore &store, std::string_view id);
// Conversations that used the preset lose it; an unknown id changes nothing.
void deletePreset(const ZorvaStore &store, std::string_view id);

} // namespace zorva::persistence
