#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"

#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/LicenceFacts.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {

namespace {

using local::CompatibilityClass;
using local::ModelStatus;
using Entry = ModelsBrowser::Entry;
using PhaseKind = local::DownloadStatus::Phase::Kind;

bool recommendable(CompatibilityClass c) {
    return c == CompatibilityClass::excellentFit || c == CompatibilityClass::compatible;
}

// A job that keeps its entry under Installed: running, paused or failed.
bool listsAsInstalled(const BrowserInputs &inputs, const std::string &id) {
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
    default:
        return std::nullopt;
    }
}

std::vector<Entry> recommended(const BrowserInputs &inputs) {
    struct Ranked {
        Entry entry;
        CompatibilityClass compatibility;
        std::int64_t parameters;
        std::size_t position;
    };
    std::vector<Ranked> ranked;
    const auto &all = inputs.registry.entries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry &entry = all[i];
        if (entry.card.status != ModelStatus::verified) {
            continue;
        }
        const CompatibilityClass c = inputs.report(entry.card).compatibility;
        if (recommendable(c)) {
            ranked.push_back({entry, c, entry.card.parameterCount.value_or(0), i});
        }
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.compatibility != b.compatibility) {
            return a.compatibility < b.compatibility;
        }
        if (a.parameters != b.parameters) {
            return a.parameters > b.parameters;
        }
        return a.position < b.position;
    });
    std::vector<Entry> out;
    out.reserve(ranked.size());
    for (Ranked &r : ranked) {
        out.push_back(std::move(r.entry));
    }
    return out;
}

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
    if (browser.source() != ModelSourceFilter::any &&
        LicenceFacts(card).mirrored != (browser.source() == ModelSourceFilter::mirror)) {
        return false;
    }
    if (!browser.capabilities().empty()) {
        std::set<std::string> backed;
        for (const BackedCapability &capability : BackedCapability::of(card)) {
            backed.insert(capability.id);
        }
        if (!std::includes(backed.begin(), backed.end(), browser.capabilities().begin(),
                           browser.capabilities().end())) {
            return false;
        }
    }
    if (browser.fitsOnly()) {
        const local::CompatibilityReport report = inputs.report(card);
        if (report.compatibility == CompatibilityClass::unsupported || !report.recommendedContext) {
            return false;
        }
    }
    return true;
}

} // namespace

BrowserInputs BrowserInputs::of(const LocalModels &local) {
    return BrowserInputs{
        local.registry(), local.statuses(),
        [&local](const local::LocalModelCard &card) { return ui::report(local, card); },
        local.favorites(), local.measurements()};
}

ModelsBrowser::ModelsBrowser(QObject *parent)
    : QObject(parent) {}

template <class T>
void ModelsBrowser::assign(T &field, T value) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT changed();
}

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

void ModelsBrowser::select(ModelCategory category) {
    setCategory(category);
    setShowsAll(false);
}

int ModelsBrowser::activeFilterCount() const {
    return static_cast<int>(m_capabilities.size()) + (m_fitsOnly ? 1 : 0) +
           (m_status != ModelStatusFilter::any ? 1 : 0) +
           (m_source != ModelSourceFilter::any ? 1 : 0) + (m_favoritesOnly ? 1 : 0);
}

void ModelsBrowser::clearFilters() {
    setCapabilities({});
    setFitsOnly(false);
    setStatus(ModelStatusFilter::any);
    setSource(ModelSourceFilter::any);
    setFavoritesOnly(false);
}

std::vector<Entry> ModelsBrowser::base(ModelCategory category, const BrowserInputs &inputs) {
    const auto &all = inputs.registry.entries();
    std::vector<Entry> out;
    switch (category) {
    case ModelCategory::installed:
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const Entry &entry) {
            return entry.isInstalled || listsAsInstalled(inputs, entry.card.id);
        });
        return out;
    case ModelCategory::recommended:
        return recommended(inputs);
    case ModelCategory::all:
        return all;
    case ModelCategory::experimental:
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const Entry &entry) {
            return entry.card.status == ModelStatus::experimental;
        });
        return out;
    case ModelCategory::reasoning:
    case ModelCategory::coding:
    case ModelCategory::vision:
    case ModelCategory::lightweight: {
        const std::string_view tag = *tagOf(category);
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const Entry &entry) {
            return entry.card.hasTag(tag) &&
                   inputs.report(entry.card).compatibility != CompatibilityClass::unsupported;
        });
        return out;
    }
    }
    return out;
}

std::vector<ModelCategory> ModelsBrowser::visibleCategories(const BrowserInputs &inputs) {
    std::vector<ModelCategory> out{ModelCategory::installed};
    for (const ModelCategory category : core::allCases<ModelCategory>()) {
        if (category != ModelCategory::installed && !base(category, inputs).empty()) {
            out.push_back(category);
        }
    }
    return out;
}

std::vector<Entry> ModelsBrowser::entries(const BrowserInputs &inputs) const {
    const std::vector<Entry> baseList = base(m_category, inputs);
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < baseList.size(); ++i) {
        position.emplace(baseList[i].card.id, i);
    }
    std::vector<Entry> kept;
    for (Entry &entry : inputs.registry.search(m_search)) {
        if (position.contains(entry.card.id)) {
            kept.push_back(std::move(entry));
        }
    }
    if (!m_sort && m_category == ModelCategory::recommended) {
        std::stable_sort(kept.begin(), kept.end(), [&](const Entry &a, const Entry &b) {
            return position.at(a.card.id) < position.at(b.card.id);
        });
    }
    std::vector<Entry> out;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(out),
                 [&](const Entry &entry) { return passesFilters(*this, inputs, entry); });
    if (m_sort) {
        return inputs.registry.sorted(out, *m_sort, m_ascending, inputs.measurements);
    }
    return out;
}

std::optional<Entry> ModelsBrowser::starter(const BrowserInputs &inputs) {
    std::vector<const Entry *> recommendableEntries;
    std::vector<const Entry *> usable;
    for (const Entry &entry : inputs.registry.entries()) {
        if (entry.isInstalled || entry.card.status != ModelStatus::verified) {
            continue;
        }
        const CompatibilityClass c = inputs.report(entry.card).compatibility;
        if (recommendable(c)) {
            recommendableEntries.push_back(&entry);
        }
        if (c != CompatibilityClass::unsupported) {
            usable.push_back(&entry);
        }
    }
    const auto &pool = recommendableEntries.empty() ? usable : recommendableEntries;
    // min_element keeps the first of equal sizes: registry order breaks ties.
    const auto smallest =
        std::min_element(pool.begin(), pool.end(), [](const Entry *a, const Entry *b) {
            return a->card.totalBytes < b->card.totalBytes;
        });
    if (smallest == pool.end()) {
        return std::nullopt;
    }
    return **smallest;
}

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
