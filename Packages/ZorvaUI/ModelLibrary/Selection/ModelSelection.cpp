/*
 * Answers what can be picked, under which name and at what price, from the state the library
 * already holds in memory. info() finds a model's description and availability() decides whether
 * its reference can be used; the recents and the default model need both to agree.
 * forEachSelectable fixes one order, on-device, then keyed cloud kinds, then endpoints, which the
 * lists and the route candidates share. noteUsed and toggleFavorite are the two that change state:
 * they update the library first and then queue the same value for the store.
 */
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;

namespace {

constexpr std::size_t recentLimit = 8;

// Returns a pointer into `list`, valid only until that list is changed or replaced, so callers
// copy what they keep.
const ModelInfo *findIn(const std::vector<ModelInfo> &list, const ModelRef &ref) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const ModelInfo &m) { return m.ref == ref; });
    return found == list.end() ? nullptr : &*found;
}

// Null means that no list is held for this endpoint, which differs from a list that is held but
// empty.
const std::vector<ModelInfo> *endpointList(const ModelLibrary &library, const std::string &id) {
    const auto found = library.endpointModels().find(id);
    return found == library.endpointModels().end() ? nullptr : &found->second;
}

// The usable description of a recent entry, or none.
std::optional<ModelInfo> usableRecent(const ModelLibrary &library, const std::string &text) {
    const auto ref = ModelRef::fromID(text);
    if (!ref) {
        return std::nullopt;
    }
    auto described = info(library, *ref);
    // Both tests are needed. The curated catalogue can describe a cloud model whose kind has no
    // key, and an endpoint can still be configured while its list lacks the model.
    if (!described || availability(library, *ref)) {
        return std::nullopt;
    }
    return described;
}

// Calls `visit` with each selectable model in order, without copying the lists.
template <class Visit>
void forEachSelectable(const ModelLibrary &library, Visit &&visit) {
    for (const auto &model : library.localModels()) {
        visit(model);
    }
    for (const ProviderKind kind : core::cloudKeyed) {
        const auto entry = library.providers().find(kind);
        // The models of a kind may still be in memory without a key, for example from the cache,
        // so the key decides and not the list.
        if (entry != library.providers().end() && entry->second.hasKey) {
            for (const auto &model : entry->second.models) {
                visit(model);
            }
        }
    }
    // Walks the configured endpoints and not the map of lists, so a list left behind by a removed
    // endpoint is not offered.
    for (const auto &profile : library.endpoints()) {
        if (const auto *list = endpointList(library, profile.id)) {
            for (const auto &model : *list) {
                visit(model);
            }
        }
    }
}

std::size_t selectableCount(const ModelLibrary &library) {
    std::size_t count = 0;
    forEachSelectable(library, [&](const ModelInfo &) { ++count; });
    return count;
}

// printf's "%.0f" and "%.2f", the same in every locale.
std::string price(double value) {
    // From 1 upwards, whole amounts lose their decimals: 3 gives "$3" and 2.5 gives "$2.50".
    // Smaller amounts take the other path, since two decimals would turn 0.004 into "$0.00".
    if (value >= 1) {
        return value == std::floor(value) ? fmt::format("${:.0f}", value)
                                          : fmt::format("${:.2f}", value);
    }
    return "$" + core::numbers::general(value, 3);
}

} // namespace

// On-device and custom references are looked up in their own lists only. A cloud reference tries
// the fetched list first, so what the provider reported wins over the curated entry.
std::optional<ModelInfo> info(const ModelLibrary &library, const ModelRef &ref) {
    if (core::isLocal(ref.provider)) {
        const ModelInfo *found = findIn(library.localModels(), ref);
        return found ? std::optional(*found) : std::nullopt;
    }
    if (ref.provider == ProviderKind::custom) {
        const auto *list = endpointList(library, ref.endpointID.value_or(""));
        const ModelInfo *found = list ? findIn(*list, ref) : nullptr;
        return found ? std::optional(*found) : std::nullopt;
    }
    const auto entry = library.providers().find(ref.provider);
    if (entry != library.providers().end()) {
        if (const ModelInfo *found = findIn(entry->second.models, ref)) {
            return *found;
        }
    }
    // Reached when the kind has no entry or its list lacks the model, so a description can come
    // back even where no key is stored.
    return providers::CuratedCatalog::info(ref);
}

std::string displayName(const ModelLibrary &library, const ModelRef &ref) {
    const auto described = info(library, ref);
    return described ? described->displayName : ref.modelID;
}

std::string providerName(const ModelLibrary &library, const ModelRef &ref) {
    if (ref.provider == ProviderKind::custom) {
        // Without a name for the endpoint, control falls through to the general name of the custom
        // kind.
        if (auto name = endpointName(library, ref)) {
            return std::move(*name);
        }
    }
    return std::string(core::displayName(ref.provider));
}

// An absent result means the reference can be used. The strictness differs by kind: an on-device
// model must be in the list, while for an endpoint or a cloud kind it is enough that the endpoint
// is configured or a key is stored. The model itself may be unknown there, and callers that need
// its description must ask info() too.
std::optional<core::ZorvaError> availability(const ModelLibrary &library, const ModelRef &ref) {
    if (core::isLocal(ref.provider)) {
        if (findIn(library.localModels(), ref)) {
            return std::nullopt;
        }
        return core::ZorvaError::local(
            "This on-device model is not installed or not available on this device.");
    }
    if (ref.provider == ProviderKind::custom) {
        const auto &endpoints = library.endpoints();
        const bool configured =
            ref.endpointID && std::any_of(endpoints.begin(), endpoints.end(),
                                          [&](const auto &p) { return p.id == *ref.endpointID; });
        if (configured) {
            return std::nullopt;
        }
        return core::ZorvaError::invalidRequest("This custom endpoint was removed.");
    }
    const auto entry = library.providers().find(ref.provider);
    if (entry != library.providers().end() && entry->second.hasKey) {
        return std::nullopt;
    }
    return core::ZorvaError::missingCredential(ref.provider);
}

// Walks the models twice, first to count and then to copy, so the result is allocated once.
std::vector<ModelInfo> selectable(const ModelLibrary &library) {
    std::vector<ModelInfo> result;
    result.reserve(selectableCount(library));
    forEachSelectable(library, [&](const ModelInfo &model) { result.push_back(model); });
    return result;
}

// Entries that cannot be used now are skipped but stay in the library's recents, so they show up
// again once their key, endpoint or model is back.
std::vector<ModelInfo> recentModels(const ModelLibrary &library) {
    std::vector<ModelInfo> result;
    for (const auto &text : library.recents()) {
        if (auto described = usableRecent(library, text)) {
            result.push_back(std::move(*described));
        }
    }
    return result;
}

// The result follows the selectable order, not the order of the favourites set. A favourite that
// is not selectable now is left out here but stays marked.
std::vector<ModelInfo> favoriteModels(const ModelLibrary &library) {
    std::vector<ModelInfo> result;
    forEachSelectable(library, [&](const ModelInfo &model) {
        if (library.favorites().contains(model.ref.id())) {
            result.push_back(model);
        }
    });
    return result;
}

// Prefers the latest recent that still works, then the first on-device model, then the first cloud
// or endpoint model, and is absent when there is none.
std::optional<ModelRef> defaultModel(const ModelLibrary &library) {
    for (const auto &text : library.recents()) {
        if (auto described = usableRecent(library, text)) {
            return described->ref;
        }
    }
    if (!library.localModels().empty()) {
        return library.localModels().front().ref;
    }
    // The first selectable model, found without building the whole list.
    for (const ProviderKind kind : core::cloudKeyed) {
        const auto entry = library.providers().find(kind);
        if (entry != library.providers().end() && entry->second.hasKey &&
            !entry->second.models.empty()) {
            return entry->second.models.front().ref;
        }
    }
    for (const auto &profile : library.endpoints()) {
        const auto *list = endpointList(library, profile.id);
        if (list && !list->empty()) {
            return list->front().ref;
        }
    }
    return std::nullopt;
}

// For a cloud kind this gives the held list without asking for a key, so it can contain models
// that selectable() leaves out.
std::vector<ModelInfo> models(const ModelLibrary &library, ProviderKind kind) {
    std::vector<ModelInfo> result;
    if (core::isLocal(kind)) {
        std::copy_if(library.localModels().begin(), library.localModels().end(),
                     std::back_inserter(result),
                     [&](const ModelInfo &m) { return m.ref.provider == kind; });
        return result;
    }
    if (kind == ProviderKind::custom) {
        for (const auto &profile : library.endpoints()) {
            if (const auto *list = endpointList(library, profile.id)) {
                result.insert(result.end(), list->begin(), list->end());
            }
        }
        return result;
    }
    const auto entry = library.providers().find(kind);
    return entry == library.providers().end() ? result : entry->second.models;
}

void noteUsed(ModelLibrary &library, const ModelRef &ref) {
    const std::string id = ref.id();
    std::vector<std::string> recents = library.recents();
    // Erasing before inserting moves a repeated model to the front instead of listing it twice.
    // Using the third of three entries gives third, first, second. A new model on a full list of
    // eight makes nine, and the resize drops the oldest.
    std::erase(recents, id);
    recents.insert(recents.begin(), id);
    if (recents.size() > recentLimit) {
        recents.resize(recentLimit);
    }
    // Passes a copy, because the queued write below takes the list itself. The job also holds its
    // own shared pointer to the store, so it does not depend on the library's member.
    LibraryAccess::setRecents(library, recents);
    LibraryAccess::tasks(library).write([store = library.store(), recents = std::move(recents)] {
        persistence::setSetting(*store, librarySettings::recents, recents);
    });
}

bool isFavorite(const ModelLibrary &library, const ModelRef &ref) {
    return library.favorites().contains(ref.id());
}

void toggleFavorite(ModelLibrary &library, const ModelRef &ref) {
    std::set<std::string> favorites = library.favorites();
    const std::string id = ref.id();
    // erase() returns how many entries it removed: zero means the model was not a favourite, so it
    // becomes one.
    if (!favorites.erase(id)) {
        favorites.insert(id);
    }
    // A std::set is already in ascending order.
    std::vector<std::string> sorted(favorites.begin(), favorites.end());
    // The set is moved away here, so the sorted list for the store has to be built before this
    // line.
    LibraryAccess::setFavorites(library, std::move(favorites));
    LibraryAccess::tasks(library).write([store = library.store(), sorted = std::move(sorted)] {
        persistence::setSetting(*store, librarySettings::favorites, sorted);
    });
}

// Gives one candidate per selectable model, in that same order. A model without an entry in
// `observed` is kept and simply carries no measurement.
std::vector<core::RouteCandidate>
routeCandidates(const ModelLibrary &library,
                const std::unordered_map<std::string, core::ObservedPerformance> &observed) {
    std::vector<core::RouteCandidate> result;
    result.reserve(selectableCount(library));
    const auto &recents = library.recents();
    forEachSelectable(library, [&](const ModelInfo &model) {
        const std::string id = model.ref.id();
        const auto unavailable = availability(library, model.ref);
        // The position in the recents becomes the rank, counted from 0 for the latest: the third
        // entry gets 2, and a model that is not there gets none.
        const auto recent = std::find(recents.begin(), recents.end(), id);
        const auto measured = observed.find(id);
        // Built in place: a candidate is large and its move may copy.
        result.emplace_back(
            model, unavailable ? std::optional(unavailable->title()) : std::nullopt,
            library.favorites().contains(id),
            recent == recents.end() ? std::nullopt
                                    : std::optional<std::int64_t>(recent - recents.begin()),
            measured == observed.end() ? std::nullopt : std::optional(measured->second));
    });
    return result;
}

// An absent label means the price is unknown, which is kept apart from "Free". Prices of 3 and 15
// give "$3 in · $15 out / 1M".
std::optional<std::string> priceLabel(const ModelInfo &model) {
    if (!model.pricing) {
        return std::nullopt;
    }
    if (model.pricing->isFree()) {
        return "Free";
    }
    return price(model.pricing->inputPerMTok) + " in · " + price(model.pricing->outputPerMTok) +
           " out / 1M";
}

} // namespace zorva::ui
