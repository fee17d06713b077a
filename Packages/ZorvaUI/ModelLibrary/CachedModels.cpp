/*
 * Builds the settings keys for cached model lists and reads rows back through readSetting, which
 * turns a failure into an absent value.
 */
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"

#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::ui::librarySettings {

std::string providerCache(core::ProviderKind kind) {
    return "models.cache." + std::string(core::rawValue(kind));
}

std::string endpointCache(std::string_view endpointID) {
    // Refreshing writes this row and deleting the endpoint removes it, so both must build the key
    // here.
    return "models.cache.endpoint." + std::string(endpointID);
}

std::optional<CachedModels> readCache(const persistence::ZorvaStore &store, std::string_view key) {
    return readSetting<CachedModels>(store, key);
}

std::optional<std::vector<std::string>> readTextList(const persistence::ZorvaStore &store,
                                                     std::string_view key) {
    return readSetting<std::vector<std::string>>(store, key);
}

} // namespace zorva::ui::librarySettings
