/*
 * Works out which catalogue entries the models browser shows, and in what order. BrowserInputs
 * gathers the facts for one evaluation: a compatibility fit for each registry entry and, derived
 * from those, a base list for each category. ModelsBrowser keeps the user's choices, signals their
 * changes, and narrows a base list by search, filters and sort. Inside, lists are pointers into
 * the registry's entries and fits are matched by position, so the registry must not change while
 * inputs made from it are in use. The public functions return copies.
 */
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace zorva::ui {

namespace {

using local::CompatibilityClass;
using local::ModelStatus;
using Entry = ModelsBrowser::Entry;
using PhaseKind = local::DownloadStatus::Phase::Kind;

// Shared by the Recommended list and the starter choice, so both draw the same line.
bool recommendable(CompatibilityClass c) {
    return c == CompatibilityClass::excellentFit || c == CompatibilityClass::compatible;
}

// A job that keeps its entry under Installed: running, paused or failed.
bool listsAsInstalled(const BrowserInputs &inputs, const std::string &id) {
    // An entry without a job is not kept by this rule. A completed job does not count either,
    // because the entry's own installed flag decides then; a cancelled one lets the entry drop
    // out.
    const auto found = inputs.statuses.find(id);
    if (found == inputs.statuses.end()) {
        return false;
    }
    const PhaseKind kind = found->second.phase.kind();
    return kind != PhaseKind::completed && kind != PhaseKind::cancelled;
}

std::optional<std::string_view> tagOf(ModelCategory category) {
    switch (category) {
    case ModelCategory::reasoning:
        return "reasoning";
    case ModelCategory::coding:
        return "coding";
    case ModelCategory::vision:
        return "vision";
    case ModelCategory::lightweight:
        return "lightweight";
    // The remaining categories are not defined by a tag; baseList() dereferences the result only
    // for the four above.
    default:
        return std::nullopt;
    }
}

// Verified and recommendable, best class first, then larger, then registry order.
std::vector<const Entry *> recommended(const local::ModelRegistry &registry,
                                       std::span<const BrowserInputs::Fit> fits) {
    // The registry position makes the order total. std::sort is not stable, so without it entries
    // equal in class and size could come out in any order.
    struct Ranked {
        const Entry *entry;
        CompatibilityClass compatibility;
        std::int64_t parameters;
        std::size_t position;
    };
    std::vector<Ranked> ranked;
    const auto &all = registry.entries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry &entry = all[i];
        if (entry.card.status != ModelStatus::verified) {
            continue;
        }
        // Fits run parallel to the registry's entries: index i means the same model in both.
        const CompatibilityClass c = fits[i].compatibility;
        if (recommendable(c)) {
            // An unknown parameter count ranks as 0, which puts the model behind the sized ones of
            // its class.
            ranked.push_back({&entry, c, entry.card.parameterCount.value_or(0), i});
        }
    }
    // Relies on the enum declaring better classes first. An excellent fit with 3 billion
    // parameters comes before compatible models with 8 and 4 billion, which follow in that order.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.compatibility != b.compatibility) {
            return a.compatibility < b.compatibility;
        }
        if (a.parameters != b.parameters) {
            return a.parameters > b.parameters;
        }
        return a.position < b.position;
    });
    std::vector<const Entry *> out;
    out.reserve(ranked.size());
    for (const Ranked &r : ranked) {
        out.push_back(r.entry);
    }
    return out;
}

// Called from the BrowserInputs constructor, so it may use only members already initialised there,
// not the base lists being filled.
std::vector<const Entry *> baseList(ModelCategory category, const BrowserInputs &inputs) {
    const auto &all = inputs.registry.entries();
    std::vector<const Entry *> out;
    // Collects in registry order and stores addresses of the registry's own entries, which list()
    // later uses as keys.
    const auto keep = [&](const auto &predicate) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (predicate(all[i], inputs.fits[i])) {
                out.push_back(&all[i]);
            }
        }
    };
    switch (category) {
    case ModelCategory::installed:
        keep([&](const Entry &entry, const BrowserInputs::Fit &) {
            return entry.isInstalled || listsAsInstalled(inputs, entry.card.id);
        });
        return out;
    case ModelCategory::recommended:
        return recommended(inputs.registry, inputs.fits);
    case ModelCategory::all:
        keep([](const Entry &, const BrowserInputs::Fit &) { return true; });
        return out;
    case ModelCategory::experimental:
        keep([](const Entry &entry, const BrowserInputs::Fit &) {
            return entry.card.status == ModelStatus::experimental;
        });
        return out;
    case ModelCategory::reasoning:
    case ModelCategory::coding:
    case ModelCategory::vision:
    case ModelCategory::lightweight: {
        const std::string_view tag = *tagOf(category);
        // Tag categories leave out models this device cannot run, whereas All and Experimental
        // still list them.
        keep([&](const Entry &entry, const BrowserInputs::Fit &fit) {
            return entry.card.hasTag(tag) && fit.compatibility != CompatibilityClass::unsupported;
        });
        return out;
    }
    }
    return out;
}

std::vector<Entry> copies(const std::vector<const Entry *> &entries) {
    std::vector<Entry> out;
    out.reserve(entries.size());
    for (const Entry *entry : entries) {
        out.push_back(*entry);
    }
    return out;
}

// The filters combine with "and": the first that fails rejects the entry, and a filter at its
// neutral value is skipped.
bool passesFilters(const ModelsBrowser &browser, const BrowserInputs &inputs, const Entry &entry) {
    const local::LocalModelCard &card = entry.card;
    if (browser.favoritesOnly() && !inputs.favorites.contains(card.id)) {
        return false;
    }
    switch (browser.status()) {
    case ModelStatusFilter::any:
        break;
    case ModelStatusFilter::verified:
        if (card.status != ModelStatus::verified) {
            return false;
        }
        break;
    case ModelStatusFilter::experimental:
        if (card.status != ModelStatus::experimental) {
            return false;
        }
        break;
    }
    // The right side is true for the mirror filter and false for Hugging Face, so one comparison
    // serves both. A mirrored card passes the first and fails the second.
    if (browser.source() != ModelSourceFilter::any &&
        LicenceFacts(card).mirrored != (browser.source() == ModelSourceFilter::mirror)) {
        return false;
    }
    if (!browser.capabilities().empty()) {
        std::set<std::string> backed;
        for (const BackedCapability &capability : BackedCapability::of(card)) {
            backed.insert(capability.id);
        }
        // Every chosen capability must be backed, and extra ones do no harm: choosing {a, c}
        // accepts a card with {a, b, c} but not one with {a, b}. std::includes needs both ranges
        // sorted alike, which the two sets guarantee.
        if (!std::includes(backed.begin(), backed.end(), browser.capabilities().begin(),
                           browser.capabilities().end())) {
            return false;
        }
    }
    if (browser.fitsOnly()) {
        const BrowserInputs::Fit &fit = inputs.fit(entry);
        // A model also fails when its report recommends no context size, even if its class is not
        // unsupported.
        if (fit.compatibility == CompatibilityClass::unsupported || !fit.hasRecommendedContext) {
            return false;
        }
    }
    return true;
}

BrowserInputs::Fit fitOf(const local::CompatibilityReport &report) {
    return {report.compatibility, report.recommendedContext.has_value()};
}

} // namespace

BrowserInputs::BrowserInputs(const local::ModelRegistry &registry,
                             const std::map<std::string, local::DownloadStatus> &statuses,
                             const Report &report, const std::set<std::string> &favorites,
                             std::span<const local::ModelMeasurement> measurements)
    : BrowserInputs(registry, statuses, favorites, measurements, [&] {
        // Runs before any member exists, so it reads the constructor's parameters. The report
        // function is called once per entry, in registry order.
        std::vector<Fit> out;
        out.reserve(registry.entries().size());
        for (const Entry &entry : registry.entries()) {
            out.push_back(fitOf(report(entry.card)));
        }
        return out;
    }()) {}

// Expects exactly one fit per registry entry in the same order, since the lists index into them
// without a bounds check.
BrowserInputs::BrowserInputs(const local::ModelRegistry &registry,
                             const std::map<std::string, local::DownloadStatus> &statuses,
                             const std::set<std::string> &favorites,
                             std::span<const local::ModelMeasurement> measurements,
                             std::vector<Fit> fits)
    : registry(registry)
    , statuses(statuses)
    , favorites(favorites)
    , measurements(measurements)
    , fits(std::move(fits)) {
    // Runs in the body because baseList() reads the members initialised above. The category's
    // numeric value is its slot, so the enumerators must stay consecutive from zero.
    for (const ModelCategory category : core::allCases<ModelCategory>()) {
        bases[static_cast<std::size_t>(category)] = baseList(category, *this);
    }
}

BrowserInputs BrowserInputs::of(const LocalModels &local) {
    // The device is read at most once, and only when some card has no stored report.
    std::optional<local::ModelRegistry::DeviceContext> device;
    // Each pass of the loop adds one fit, from the stored report or from a fresh assessment, which
    // keeps the positions aligned with the registry.
    std::vector<Fit> fits;
    fits.reserve(local.registry().entries().size());
    for (const Entry &entry : local.registry().entries()) {
        if (const auto stored = local.reports().find(entry.card.id);
            stored != local.reports().end()) {
            fits.push_back(fitOf(stored->second));
            continue;
        }
        if (!device) {
            device = local::ModelRegistry::DeviceContext::current();
        }
        fits.push_back(fitOf(local::CompatibilityEngine::assess(
            entry.card, std::nullopt, device->device, device->memory, device->thermal,
            device->runtimeSupport, local.measurements())));
    }
    return BrowserInputs(local.registry(), local.statuses(), local.favorites(),
                         local.measurements(), std::move(fits));
}

const BrowserInputs::Fit &BrowserInputs::fit(const Entry &entry) const {
    const auto &all = registry.entries();
    // std::less orders even pointers into unrelated arrays, for which a plain < gives no
    // dependable result.
    const std::less<const Entry *> before;
    const Entry *place = &entry;
    // An entry outside the registry's array is a copy, so its original is looked up by identifier.
    // The distance from the array's start is then the index: the fourth entry reads fits[3].
    if (before(place, all.data()) || !before(place, all.data() + all.size())) {
        place = registry.entry(entry.card.id);
    }
    // Returned for an identifier the registry does not know; static, so that the reference stays
    // valid after the call.
    static const Fit none{};
    return place != nullptr ? fits[static_cast<std::size_t>(place - all.data())] : none;
}

ModelsBrowser::ModelsBrowser(QObject *parent)
    : QObject(parent) {}

template <class T>
void ModelsBrowser::assign(T &field, T value) {
    // Setting the same value again stays silent, which spares listeners a needless refresh and
    // stops two-way bindings from looping.
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT changed();
}

// Cannot use assign(), as a second signal is due. The field is stored before either signal, so
// listeners already read the new category.
void ModelsBrowser::setCategory(ModelCategory category) {
    if (m_category == category) {
        return;
    }
    m_category = category;
    Q_EMIT categoryChanged();
    Q_EMIT changed();
}
void ModelsBrowser::setSearch(std::string search) {
    assign(m_search, std::move(search));
}
void ModelsBrowser::setSort(std::optional<Sort> sort) {
    assign(m_sort, sort);
}
void ModelsBrowser::setAscending(bool ascending) {
    assign(m_ascending, ascending);
}
void ModelsBrowser::setCapabilities(std::set<std::string> capabilities) {
    assign(m_capabilities, std::move(capabilities));
}
void ModelsBrowser::setFitsOnly(bool fitsOnly) {
    assign(m_fitsOnly, fitsOnly);
}
void ModelsBrowser::setStatus(ModelStatusFilter status) {
    assign(m_status, status);
}
void ModelsBrowser::setSource(ModelSourceFilter source) {
    assign(m_source, source);
}
void ModelsBrowser::setFavoritesOnly(bool favoritesOnly) {
    assign(m_favoritesOnly, favoritesOnly);
}
void ModelsBrowser::setShowsAll(bool showsAll) {
    assign(m_showsAll, showsAll);
}

// Choosing a category also collapses the list again, even when the category is the current one.
// Each setter signals for itself, so listeners may hear changed() twice.
void ModelsBrowser::select(ModelCategory category) {
    setCategory(category);
    setShowsAll(false);
}

// Each chosen capability counts on its own: two of them plus "fits only" make 3. Category, search
// and sort are not filters and do not count.
int ModelsBrowser::activeFilterCount() const {
    return static_cast<int>(m_capabilities.size()) + (m_fitsOnly ? 1 : 0) +
           (m_status != ModelStatusFilter::any ? 1 : 0) +
           (m_source != ModelSourceFilter::any ? 1 : 0) + (m_favoritesOnly ? 1 : 0);
}

// Resets exactly what activeFilterCount() counts. A new filter belongs in both, and in
// passesFilters(). changed() is emitted once for each filter that was set, so listeners can see
// partly cleared states.
void ModelsBrowser::clearFilters() {
    setCapabilities({});
    setFitsOnly(false);
    setStatus(ModelStatusFilter::any);
    setSource(ModelSourceFilter::any);
    setFavoritesOnly(false);
}

std::vector<Entry> ModelsBrowser::base(ModelCategory category, const BrowserInputs &inputs) {
    return copies(inputs.base(category));
}

std::vector<ModelCategory> ModelsBrowser::visibleCategories(const BrowserInputs &inputs) {
    // Installed leads and is present even when empty; the others appear in enum order once they
    // have an entry.
    std::vector<ModelCategory> out{ModelCategory::installed};
    for (const ModelCategory category : core::allCases<ModelCategory>()) {
        if (category != ModelCategory::installed && !inputs.base(category).empty()) {
            out.push_back(category);
        }
    }
    return out;
}

std::vector<Entry> ModelsBrowser::entries(const BrowserInputs &inputs) const {
    return copies(list(inputs));
}

std::vector<const Entry *> ModelsBrowser::list(const BrowserInputs &inputs) const {
    const std::vector<const Entry *> &baseEntries = inputs.base(m_category);
    // Serves as the membership test for the category and as the rank within its base list.
    std::unordered_map<const Entry *, std::size_t> position;
    position.reserve(baseEntries.size());
    for (std::size_t i = 0; i < baseEntries.size(); ++i) {
        position.emplace(baseEntries[i], i);
    }
    // The search's entries in registry order, in the registry's place. A blank search keeps
    // every entry, so the copies the registry's search makes are skipped for it.
    std::vector<const Entry *> kept;
    const auto keep = [&](const Entry *entry) {
        if (entry != nullptr && position.contains(entry)) {
            kept.push_back(entry);
        }
    };
    if (core::text::trimmed(m_search).empty()) {
        for (const Entry &entry : inputs.registry.entries()) {
            keep(&entry);
        }
    } else {
        for (const Entry &entry : inputs.registry.search(m_search)) {
            // The search yields copies, whose addresses would never match the position keys, so
            // each is mapped back to the registry's own entry.
            keep(inputs.registry.entry(entry.card.id));
        }
    }
    // Only Recommended has an order of its own, which gathering in registry order has lost. An
    // explicit sort replaces it.
    if (!m_sort && m_category == ModelCategory::recommended) {
        std::stable_sort(kept.begin(), kept.end(), [&](const Entry *a, const Entry *b) {
            return position.at(a) < position.at(b);
        });
    }
    std::vector<const Entry *> out;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(out),
                 [&](const Entry *entry) { return passesFilters(*this, inputs, *entry); });
    if (!m_sort) {
        return out;
    }
    std::vector<const Entry *> sorted;
    sorted.reserve(out.size());
    // The registry sorts entries by value, so the result is translated back to pointers by
    // identifier.
    for (const Entry &entry :
         inputs.registry.sorted(copies(out), *m_sort, m_ascending, inputs.measurements)) {
        sorted.push_back(inputs.registry.entry(entry.card.id));
    }
    return sorted;
}

std::optional<Entry> ModelsBrowser::starter(const BrowserInputs &inputs) {
    std::vector<const Entry *> recommendableEntries;
    std::vector<const Entry *> usable;
    const auto &all = inputs.registry.entries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry &entry = all[i];
        // Suggests only verified models that are not installed yet.
        if (entry.isInstalled || entry.card.status != ModelStatus::verified) {
            continue;
        }
        const CompatibilityClass c = inputs.fits[i].compatibility;
        if (recommendable(c)) {
            recommendableEntries.push_back(&entry);
        }
        if (c != CompatibilityClass::unsupported) {
            usable.push_back(&entry);
        }
    }
    // Falls back to any supported model only when none is recommendable. With recommendable
    // downloads of 4 and 2 GB and a merely usable one of 1 GB, the 2 GB model wins.
    const auto &pool = recommendableEntries.empty() ? usable : recommendableEntries;
    // min_element keeps the first of equal sizes: registry order breaks ties.
    const auto smallest =
        std::min_element(pool.begin(), pool.end(), [](const Entry *a, const Entry *b) {
            return a->card.totalBytes < b->card.totalBytes;
        });
    // With both lists empty there is nothing to suggest, and the iterator must not be
    // dereferenced.
    if (smallest == pool.end()) {
        return std::nullopt;
    }
    return **smallest;
}

// This and the overloads below gather fresh inputs on every call, assessing models without a
// stored report again. To ask several questions about one state, build a BrowserInputs once and
// pass it to the other overloads.
std::vector<Entry> ModelsBrowser::base(ModelCategory category, const LocalModels &local) const {
    return base(category, BrowserInputs::of(local));
}
std::vector<ModelCategory> ModelsBrowser::visibleCategories(const LocalModels &local) const {
    return visibleCategories(BrowserInputs::of(local));
}
std::vector<Entry> ModelsBrowser::entries(const LocalModels &local) const {
    return entries(BrowserInputs::of(local));
}
std::optional<Entry> ModelsBrowser::starter(const LocalModels &local) const {
    return starter(BrowserInputs::of(local));
}

} // namespace zorva::ui
