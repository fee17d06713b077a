#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core {
struct EndpointProfile;
} // namespace zorva::core

namespace zorva::persistence {

class Database;
class ZorvaStore;

// The settings and the custom endpoints: JSON text in their rows, so the tables never change
// when the value types grow.

// ---- Settings ----
// Each value is the DBJSON text of one value under a free-text key.

namespace detail {
[[nodiscard]] std::optional<std::string> settingText(const ZorvaStore &store, std::string_view key);
void writeSettingText(const ZorvaStore &store, std::string_view key, const std::string &json);
} // namespace detail

// The value under `key` as a T; absent when there is none or it does not decode as a T.
template <class T>
[[nodiscard]] std::optional<T> setting(const ZorvaStore &store, std::string_view key) {
    const auto text = detail::settingText(store, key);
    return text ? DBJSON::decodeIfReadable<T>(*text) : std::nullopt;
}

// As setting(), and absent as well when the read fails: for callers that take a default
// whatever the reason.
template <class T>
[[nodiscard]] std::optional<T> readableSetting(const ZorvaStore &store, std::string_view key) {
    try {
        return setting<T>(store, key);
    } catch (...) {
        return std::nullopt;
    }
}

template <class T>
[[nodiscard]] T setting(const ZorvaStore &store, std::string_view key, T defaultValue) {
    auto value = setting<T>(store, key);
    return value ? std::move(*value) : std::move(defaultValue);
}

// A missing key is no failure.
void removeSetting(const ZorvaStore &store, std::string_view key);

// Stores the value under `key`, replacing the one there; an absent value removes the key.
// A value that cannot be encoded throws before anything is written.
template <class T>
void setSetting(const ZorvaStore &store, std::string_view key, const T &value) {
    detail::writeSettingText(store, key, DBJSON::encode(value));
}

template <class T>
void setSetting(const ZorvaStore &store, std::string_view key, const std::optional<T> &value) {
    if (value) {
        setSetting(store, key, *value);
    } else {
        removeSetting(store, key);
    }
}

inline void setSetting(const ZorvaStore &store, std::string_view key, std::nullopt_t) {
    removeSetting(store, key);
}

// Every key, ascending.
[[nodiscard]] std::vector<std::string> settingKeys(const ZorvaStore &store);
// Every key with its value; a value that is not JSON comes back as a JSON string of its text.
[[nodiscard]] std::map<std::string, core::JSONValue> allSettings(Database &db);

// ---- Custom endpoints (Endpoints.cpp) ----

// Checks the profile (core::EndpointProfile::validated(), whose ZorvaError is passed on and
// nothing written), then inserts it or replaces the name and profile of the same id, keeping
// the first save's creation time.
void saveEndpoint(const ZorvaStore &store, const core::EndpointProfile &profile);
// By name ignoring letter case, then id; rows that no longer decode are skipped.
[[nodiscard]] std::vector<core::EndpointProfile> endpoints(const ZorvaStore &store);
[[nodiscard]] std::vector<core::EndpointProfile> endpoints(Database &db);
// Absent when there is none or it no longer decodes.
[[nodiscard]] std::optional<core::EndpointProfile> endpoint(const ZorvaStore &store,
                                                            std::string_view id);
// The endpoint's key in the credential store is not touched. A missing row is no failure.
void deleteEndpoint(const ZorvaStore &store, std::string_view id);

} // namespace zorva::persistence
