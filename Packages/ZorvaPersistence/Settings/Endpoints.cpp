/*
 * Keeps endpoint profiles as JSON text, with the id and name repeated in columns for lookup and
 * order. Saving validates and encodes before store.write() is called, so a failure there leaves
 * the table alone. Both ways of reading take the profile from the json column through
 * decodedProfile().
 */
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// Reads column 0, so a query that uses it must select json first. A value that is not text gives
// nullopt, just as unreadable JSON does.
std::optional<core::EndpointProfile> decodedProfile(const Row &row) {
    const DatabaseValue value = row.value(0);
    const auto *text = value.text();
    return text ? DBJSON::decodeIfReadable<core::EndpointProfile>(*text) : std::nullopt;
}

} // namespace

void saveEndpoint(const ZorvaStore &store, const core::EndpointProfile &profile) {
    (void)profile.validated();
    const std::string json = DBJSON::encode(profile);
    store.write([&](Database &db) {
        // Leaving createdAt out of the update list is what keeps the first save's time in that
        // column.
        db.execute("INSERT INTO endpoint(id, name, createdAt, json) VALUES (?, ?, ?, ?)\n"
                   "ON CONFLICT(id) DO UPDATE SET name = excluded.name, json = excluded.json",
                   {profile.id, profile.name, profile.createdAt, json});
    });
}

std::vector<core::EndpointProfile> endpoints(Database &db) {
    std::vector<core::EndpointProfile> out;
    // The id settles ties between names that NOCASE holds equal, such as "Local" and "local".
    // NOCASE folds ASCII letters only.
    db.forEachRow("SELECT json FROM endpoint ORDER BY name COLLATE NOCASE, id", {},
                  [&](const Row &row) {
                      if (auto profile = decodedProfile(row)) {
                          out.push_back(std::move(*profile));
                      }
                  });
    return out;
}

std::vector<core::EndpointProfile> endpoints(const ZorvaStore &store) {
    return store.read([](Database &db) { return endpoints(db); });
}

std::optional<core::EndpointProfile> endpoint(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) {
        // The result is an optional within an optional: the outer is empty when no row has the id,
        // the inner when the row does not decode. value_or folds both into one nullopt.
        return db
            .fetchOne("SELECT json FROM endpoint WHERE id = ?", {std::string(id)}, decodedProfile)
            .value_or(std::nullopt);
    });
}

void deleteEndpoint(const ZorvaStore &store, std::string_view id) {
    store.write(
        [&](Database &db) { db.execute("DELETE FROM endpoint WHERE id = ?", {std::string(id)}); });
}

} // namespace zorva::persistence
