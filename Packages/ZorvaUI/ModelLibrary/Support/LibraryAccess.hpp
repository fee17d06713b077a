/*
 * Forwards calls to ModelLibrary's members through static functions; it keeps no state, so a call
 * acts on the library passed in and needs no object of this type.
 */
#pragma once

// The library's own operations reach its fields and workers through here; nothing outside
// Packages/ZorvaUI/ModelLibrary includes this header.

#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

namespace zorva::ui {

struct LibraryAccess {
    // Dereferences m_tasks without a check, so the library must still hold its runner scope when
    // this is called.
    [[nodiscard]] static RunnerScope &tasks(ModelLibrary &library) { return *library.m_tasks; }
    static void updateProvider(ModelLibrary &library, core::ProviderKind kind,
                               const std::function<void(ProviderState &)> &change) {
        library.updateProvider(kind, change);
    }
    static void setEndpoints(ModelLibrary &library, std::vector<core::EndpointProfile> value) {
        library.setEndpoints(std::move(value));
    }
    static void setEndpointModels(ModelLibrary &library, ModelLibrary::EndpointModels value) {
        library.setEndpointModels(std::move(value));
    }
    static void setEndpointErrors(ModelLibrary &library, ModelLibrary::EndpointErrors value) {
        library.setEndpointErrors(std::move(value));
    }
    static void setFavorites(ModelLibrary &library, std::set<std::string> value) {
        library.setFavorites(std::move(value));
    }
    static void setRecents(ModelLibrary &library, std::vector<std::string> value) {
        library.setRecents(std::move(value));
    }
    // Hands out the map itself, not a copy: a change made through it is in the library at once,
    // with no setter called in between.
    [[nodiscard]] static std::map<std::string, bool> &endpointKeys(ModelLibrary &library) {
        return library.m_endpointKeys;
    }
    [[nodiscard]] static const std::map<std::string, bool> &
    endpointKeys(const ModelLibrary &library) {
        return library.m_endpointKeys;
    }
};

} // namespace zorva::ui
