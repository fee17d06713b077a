/*
 * Stores prompt templates with their version history, and presets without one. Saving and
 * restoring a template both take the next version number, write the template row and then copy
 * that row into a new version row, all in one `store.write`. The template's `currentVersion`
 * therefore names a version row with the same contents. Presets are plain rows, replaced as a
 * whole.
 */
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// The version row of what the template now holds.
void insertVersion(Database &db, const PromptTemplateRecord &stored,
                   const std::optional<std::string> &note, core::Date at) {
    // Copies from `stored`, so callers must have set its new `currentVersion` and contents first.
    // `createdAt` is the time of this save, not of the template's creation.
    PromptTemplateVersionRecord version;
    version.id = core::UUID::random().uuidString();
    version.templateID = stored.id;
    version.version = stored.currentVersion;
    version.name = stored.name;
    version.system = stored.system;
    version.userTemplate = stored.userTemplate;
    version.parameters = stored.parameters;
    version.note = note;
    version.createdAt = at;
    records::insert(db, version);
}

} // namespace

// MAX over no rows yields NULL, read here as no value, hence 1. With versions 1 to 3 stored the
// result is 4. It has to run in the same write as the insert that uses it, or two saves could get
// the same number.
std::int64_t nextTemplateVersion(Database &db, std::string_view templateID) {
    const auto highest = db.fetchValue<std::int64_t>(
        "SELECT MAX(version) FROM promptTemplateVersion WHERE templateID = ?",
        {std::string(templateID)});
    return highest ? *highest + 1 : 1;
}

PromptTemplateRecord saveTemplate(const ZorvaStore &store, const std::optional<std::string> &id,
                                  const std::string &name, const std::string &system,
                                  const std::string &userTemplate,
                                  const core::GenerationParameters &parameters,
                                  const std::optional<std::string> &note, core::Date at) {
    return store.write([&](Database &db) {
        std::optional<PromptTemplateRecord> existing;
        // An id that finds no row is not an error: it becomes the id of the new template below.
        if (id) {
            existing = records::find<PromptTemplateRecord>(db, *id);
        }
        PromptTemplateRecord stored;
        if (existing) {
            // Starts from the stored row so that the id and `createdAt` carry over.
            stored = *existing;
            stored.name = name;
            stored.system = system;
            stored.userTemplate = userTemplate;
            stored.parameters = parameters;
            stored.currentVersion = nextTemplateVersion(db, stored.id);
            stored.updatedAt = at;
            records::updateByID(db, stored);
        } else {
            stored.id = id.value_or(core::UUID::random().uuidString());
            stored.name = name;
            stored.system = system;
            stored.userTemplate = userTemplate;
            stored.parameters = parameters;
            stored.currentVersion = 1;
            stored.createdAt = at;
            stored.updatedAt = at;
            records::insert(db, stored);
        }
        // Shared by both branches, so a new template also starts its history with a version row,
        // numbered 1.
        insertVersion(db, stored, note, at);
        return stored;
    });
}

PromptTemplateRecord restoreTemplateVersion(const ZorvaStore &store, std::string_view templateID,
                                            std::int64_t version, core::Date at) {
    return store.write([&](Database &db) {
        auto stored = records::find<PromptTemplateRecord>(db, templateID);
        if (!stored) {
            throw ZorvaStoreError::notFound("This item");
        }
        // Version numbers repeat between templates, so the lookup needs the template id as well.
        const auto old = records::fetchOne<PromptTemplateVersionRecord>(
            db, "SELECT * FROM promptTemplateVersion WHERE templateID = ? AND version = ?",
            {std::string(templateID), version});
        if (!old) {
            throw ZorvaStoreError::notFound("This version");
        }
        // Restoring adds to the history instead of rewinding it. With versions 1 to 4, restoring 2
        // writes version 5 with the contents of 2 and the note "Restored from version 2"; versions
        // 2 to 4 stay.
        stored->name = old->name;
        stored->system = old->system;
        stored->userTemplate = old->userTemplate;
        stored->parameters = old->parameters;
        stored->currentVersion = nextTemplateVersion(db, templateID);
        stored->updatedAt = at;
        records::updateByID(db, *stored);
        insertVersion(db, *stored, "Restored from version " + core::numbers::decimal(old->version),
                      at);
        return *stored;
    });
}

std::vector<PromptTemplateRecord> templates(const ZorvaStore &store) {
    return store.read([](Database &db) {
        // The id settles the order of names that differ only in ASCII case, which NOCASE treats as
        // equal.
        return records::fetchReadable<PromptTemplateRecord>(
            db, "SELECT * FROM promptTemplate ORDER BY name COLLATE NOCASE, id");
    });
}

std::optional<PromptTemplateRecord> promptTemplate(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return records::find<PromptTemplateRecord>(db, id); });
}

// An unknown template gives an empty list, not notFound.
std::vector<PromptTemplateVersionRecord> templateVersions(const ZorvaStore &store,
                                                          std::string_view templateID) {
    return store.read([&](Database &db) {
        return records::fetchReadable<PromptTemplateVersionRecord>(
            db, "SELECT * FROM promptTemplateVersion WHERE templateID = ? ORDER BY version DESC",
            {std::string(templateID)});
    });
}

void deleteTemplate(const ZorvaStore &store, std::string_view id) {
    // The result of the removal is dropped on purpose, which makes an unknown id a quiet no-op.
    store.write([&](Database &db) { (void)records::remove<PromptTemplateRecord>(db, id); });
}

void savePreset(const ZorvaStore &store, const PresetRecord &preset, core::Date at) {
    // The time is set on a copy, so the caller's preset keeps its old `updatedAt` and differs from
    // the stored row in that field.
    PresetRecord stored = preset;
    stored.updatedAt = at;
    store.write([&](Database &db) { records::save(db, stored); });
}

std::vector<PresetRecord> presets(const ZorvaStore &store) {
    return store.read([](Database &db) {
        return records::fetchReadable<PresetRecord>(
            db, "SELECT * FROM preset ORDER BY name COLLATE NOCASE, id");
    });
}

std::optional<PresetRecord> preset(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return records::find<PresetRecord>(db, id); });
}

void deletePreset(const ZorvaStore &store, std::string_view id) {
    // As with templates, whether a row was there is not reported.
    store.write([&](Database &db) { (void)records::remove<PresetRecord>(db, id); });
}

} // namespace zorva::persistence
