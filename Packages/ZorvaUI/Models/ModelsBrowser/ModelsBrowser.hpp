#pragma once

#include "ZorvaLocal/CompatibilityEngine/CompatibilityReport.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelCategory.hpp"

#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zorva::ui {

class LocalModels;

// What the browser's computations read of the on-device state, at the moment it is made: each
// registry card's fit is asked once and each category's base list made once, so that one
// reading serves every count, list and suggestion of a screen's update. The registry, statuses,
// favourites and measurements must outlive it unchanged.
struct BrowserInputs {
    using Entry = local::ModelRegistry::Entry;
    using Report = std::function<local::CompatibilityReport(const local::LocalModelCard &)>;

    // What the browser reads of a card's report.
    struct Fit {
        local::CompatibilityClass compatibility = local::CompatibilityClass::unsupported;
        bool hasRecommendedContext = false;
    };

    // `report` gives a card's report on this computer; it is asked once per registry card.
    BrowserInputs(const local::ModelRegistry &registry,
                  const std::map<std::string, local::DownloadStatus> &statuses,
                  const Report &report, const std::set<std::string> &favorites,
                  std::span<const local::ModelMeasurement> measurements);

    // The inputs of the live on-device state: stored reports as they are, every other card
    // assessed against one reading of this computer.
    [[nodiscard]] static BrowserInputs of(const LocalModels &local);

    // The fit of a registry card.
    [[nodiscard]] const Fit &fit(const Entry &entry) const;
    // The category's list before search and filters, in the registry's place.
    [[nodiscard]] const std::vector<const Entry *> &base(ModelCategory category) const {
        return bases[static_cast<std::size_t>(category)];
    }

    const local::ModelRegistry &registry;
    const std::map<std::string, local::DownloadStatus> &statuses;
    const std::set<std::string> &favorites;
    std::span<const local::ModelMeasurement> measurements;
    // In registry order.
    std::vector<Fit> fits;
    // In case order.
    std::array<std::vector<const Entry *>, core::allCases<ModelCategory>().size()> bases;

private:
    BrowserInputs(const local::ModelRegistry &registry,
                  const std::map<std::string, local::DownloadStatus> &statuses,
                  const std::set<std::string> &favorites,
                  std::span<const local::ModelMeasurement> measurements, std::vector<Fit> fits);
};

// The state behind the Models tab's on-device catalogue (category, search, sort, filters) and
// the pure computations that turn the on-device state into the entries shown. Every setter
// notifies only on a change; nothing is cached, stored or started.
class ModelsBrowser final : public QObject {
    Q_OBJECT

public:
    using Entry = local::ModelRegistry::Entry;
    using Sort = local::ModelRegistry::Sort;

    explicit ModelsBrowser(QObject *parent = nullptr);

    [[nodiscard]] ModelCategory category() const noexcept { return m_category; }
    [[nodiscard]] const std::string &search() const noexcept { return m_search; }
    [[nodiscard]] std::optional<Sort> sort() const noexcept { return m_sort; }
    [[nodiscard]] bool ascending() const noexcept { return m_ascending; }
    [[nodiscard]] const std::set<std::string> &capabilities() const noexcept {
        return m_capabilities;
    }
    [[nodiscard]] bool fitsOnly() const noexcept { return m_fitsOnly; }
    [[nodiscard]] ModelStatusFilter status() const noexcept { return m_status; }
    [[nodiscard]] ModelSourceFilter source() const noexcept { return m_source; }
    [[nodiscard]] bool favoritesOnly() const noexcept { return m_favoritesOnly; }
    [[nodiscard]] bool showsAll() const noexcept { return m_showsAll; }

    // Leaves showsAll alone; select() is the category bar's.
    void setCategory(ModelCategory category);
    void setSearch(std::string search);
    void setSort(std::optional<Sort> sort);
    void setAscending(bool ascending);
    void setCapabilities(std::set<std::string> capabilities);
    void setFitsOnly(bool fitsOnly);
    void setStatus(ModelStatusFilter status);
    void setSource(ModelSourceFilter source);
    void setFavoritesOnly(bool favoritesOnly);
    void setShowsAll(bool showsAll);

    // Sets the category, then collapses the list to its first entries.
    void select(ModelCategory category);
    // The capabilities, plus one per other filter set; search and sort never count.
    [[nodiscard]] int activeFilterCount() const;
    // Resets the filters only.
    void clearFilters();

    // The category's list before search and filters.
    [[nodiscard]] static std::vector<Entry> base(ModelCategory category,
                                                 const BrowserInputs &inputs);
    [[nodiscard]] std::vector<Entry> base(ModelCategory category, const LocalModels &local) const;
    // Installed always, every other category with a non-empty base list, in case order.
    [[nodiscard]] static std::vector<ModelCategory> visibleCategories(const BrowserInputs &inputs);
    [[nodiscard]] std::vector<ModelCategory> visibleCategories(const LocalModels &local) const;
    // The list for the current state, in display order.
    [[nodiscard]] std::vector<Entry> entries(const BrowserInputs &inputs) const;
    // The same list, in the registry's place.
    [[nodiscard]] std::vector<const Entry *> list(const BrowserInputs &inputs) const;
    [[nodiscard]] std::vector<Entry> entries(const LocalModels &local) const;
    // The suggested first download: the smallest verified recommendable (else usable) entry
    // not installed.
    [[nodiscard]] static std::optional<Entry> starter(const BrowserInputs &inputs);
    [[nodiscard]] std::optional<Entry> starter(const LocalModels &local) const;

Q_SIGNALS:
    // Any field changed.
    void changed();
    void categoryChanged();

private:
    template <class T>
    void assign(T &field, T value);

    ModelCategory m_category = ModelCategory::installed;
    std::string m_search;
    std::optional<Sort> m_sort;
    bool m_ascending = true;
    std::set<std::string> m_capabilities;
    bool m_fitsOnly = false;
    ModelStatusFilter m_status = ModelStatusFilter::any;
    ModelSourceFilter m_source = ModelSourceFilter::any;
    bool m_favoritesOnly = false;
    bool m_showsAll = false;
};

} // namespace zorva::ui
