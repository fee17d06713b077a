/*
 * Keeps endpoint profiles as JSON text, with id, name and createdAt repeated in columns of their
 * own. Reads rebuild a profile from the json column alone; the other columns serve lookup and
 * sorting. A profile whose text cannot be decoded is left out of the list and reads as absent when
 * fetched by id.
 */
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// Expects the JSON as the first column of the query.
std::optional<core::EndpointProfile> decodedProfile(const Row &row) {
    const DatabaseValue value = row.value(0);
    const auto *text = value.text();
    return text ? DBJSON::decodeIfReadable<core::EndpointProfile>(*text) : std::nullopt;
}

} // namespace

void ZorvaStore::saveEndpoint(const core::EndpointProfile &profile) const {
    (void)profile.validated();
    const std::string json = DBJSON::encode(profile);
    write([&](Database &db) {
        // Saving an existing id replaces name and json, but the createdAt column keeps the value
        // of the first save.
        db.execute("INSERT INTO endpoint(id, name, createdAt, json) VALUES (?, ?, ?, ?)\n"
                   "ON CONFLICT(id) DO UPDATE SET name = excluded.name, json = excluded.json",
                   {profile.id, profile.name, profile.createdAt, json});
    });
}

// Runs on the caller's connection, so it can be part of a larger transaction.
std::vector<core::EndpointProfile> ZorvaStore::endpoints(Database &db) {
    std::vector<core::EndpointProfile> out;
    db.forEachRow("SELECT json FROM endpoint ORDER BY name COLLATE NOCASE, id", {},
                  [&](const Row &row) {
                      if (auto profile = decodedProfile(row)) {
                          out.push_back(std::move(*profile));
                      }
                  });
    return out;
}

std::vector<core::EndpointProfile> ZorvaStore::endpoints() const {
    return read([](Database &db) { return endpoints(db); });
}

std::optional<core::EndpointProfile> ZorvaStore::endpoint(std::string_view id) const {
    return read([&](Database &db) {
        // The outer optional means no row and the inner one unreadable JSON; both are flattened to
        // absent.
        return db
            .fetchOne("SELECT json FROM endpoint WHERE id = ?", {std::string(id)}, decodedProfile)
            .value_or(std::nullopt);
    });
}

void ZorvaStore::deleteEndpoint(std::string_view id) const {
    write(
        [&](Database &db) { db.execute("DELETE FROM endpoint WHERE id = ?", {std::string(id)}); });
}

} // namespace zorva::persistence
