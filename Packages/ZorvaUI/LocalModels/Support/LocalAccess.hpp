/*
 * Gives the operations on on-device state one narrow way to the fields of LocalModels, pairing
 * changes to observed fields with their signals. Two styles exist: setters replace a whole value
 * through assign, while put and remove functions edit one entry of a map and emit directly. A few
 * accessors hand out mutable references or store plain values without any signal, and there the
 * caller has to take care of notification. Nothing here saves to disk or starts work itself.
 */
#pragma once

// The on-device state's own operations reach its fields and workers through here; nothing
// outside Packages/ZorvaUI/LocalModels includes this header.

#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <thread>
#include <utility>

namespace zorva::ui {

// Has no state of its own: each function is static and works on the LocalModels passed in.
struct LocalAccess {
    using M = LocalModels;

    [[nodiscard]] static RunnerScope &tasks(M &m) { return *m.m_tasks; }
    // May be null, so test it before use, as refreshInstalled does before handing over its model
    // list.
    [[nodiscard]] static ModelLibrary *library(const M &m) { return m.m_library.data(); }
    // Keeps only the address; the library is neither copied nor owned through this call.
    static void setLibrary(M &m, ModelLibrary &library) { m.m_library = &library; }
    [[nodiscard]] static const local::ModelCatalog &bundled(const M &m) { return m.m_bundled; }
    // Emits no signal and leaves the current catalogue alone; showing the new value takes a
    // separate setCatalog.
    static void setBundled(M &m, local::ModelCatalog value) { m.m_bundled = std::move(value); }
    [[nodiscard]] static const QString &bundledCatalogPath(const M &m) {
        return m.m_bundledCatalogPath;
    }

    // Whole-value assignments: each signals only when the value changed.
    static void setCatalog(M &m, local::ModelCatalog v) {
        m.assign(m.m_catalog, std::move(v), &M::catalogChanged);
    }
    static void setCatalogNote(M &m, std::optional<std::string> v) {
        m.assign(m.m_catalogNote, std::move(v), &M::catalogNoteChanged);
    }
    static void setInstalled(M &m, std::vector<local::InstalledModel> v) {
        m.assign(m.m_installed, std::move(v), &M::installedChanged);
    }
    // Replaces the whole map, so ids missing from the new value lose their status. Use putStatus
    // to change one download and leave the others.
    static void setStatuses(M &m, M::Statuses v) {
        m.assign(m.m_statuses, std::move(v), &M::statusesChanged);
    }
    static void setSnapshot(M &m, std::optional<local::LocalEngine::Snapshot> v) {
        m.assign(m.m_snapshot, std::move(v), &M::snapshotChanged);
    }
    static void setAppleAvailability(M &m, local::AppleFoundationAvailability v) {
        m.assign(m.m_appleAvailability, v, &M::appleAvailabilityChanged);
    }
    // Returns the live list. Take its contents out before calling them, so that a callback which
    // joins another refresh does not alter the list being walked.
    [[nodiscard]] static std::vector<std::function<void()>> &catalogJoiners(M &m) {
        return m.m_catalogJoiners;
    }
    static void setRefreshingCatalog(M &m, bool v) {
        m.assign(m.m_isRefreshingCatalog, v, &M::isRefreshingCatalogChanged);
    }
    static void setTotalBytes(M &m, std::int64_t v) {
        m.assign(m.m_totalBytes, v, &M::totalBytesChanged);
    }
    static void setFreeBytes(M &m, std::optional<std::int64_t> v) {
        m.assign(m.m_freeBytes, v, &M::freeBytesChanged);
    }
    static void setLeftovers(M &m, std::vector<local::StoreLeftover> v) {
        m.assign(m.m_leftovers, std::move(v), &M::leftoversChanged);
    }
    static void setImported(M &m, std::vector<local::LocalModelCard> v) {
        m.assign(m.m_imported, std::move(v), &M::importedChanged);
    }
    // Does not recompute the reports, which are derived from the registry entries; refresh them
    // afterwards.
    static void setRegistry(M &m, local::ModelRegistry v) {
        m.assign(m.m_registry, std::move(v), &M::registryChanged);
    }
    static void setReports(M &m, M::Reports v) {
        m.assign(m.m_reports, std::move(v), &M::reportsChanged);
    }
    static void setMeasurements(M &m, std::vector<local::ModelMeasurement> v) {
        m.assign(m.m_measurements, std::move(v), &M::measurementsChanged);
    }
    static void setFavorites(M &m, std::set<std::string> v) {
        m.assign(m.m_favorites, std::move(v), &M::favoritesChanged);
    }
    static void setUpdates(M &m, M::Updates v) {
        m.assign(m.m_updates, std::move(v), &M::updatesChanged);
    }
    static void setLastCatalogRefresh(M &m, std::optional<core::Date> v) {
        m.assign(m.m_lastCatalogRefresh, v, &M::lastCatalogRefreshChanged);
    }

    // In-place entry changes: each always signals.
    static void putStatus(M &m, const std::string &id, local::DownloadStatus status) {
        m.m_statuses.insert_or_assign(id, std::move(status));
        Q_EMIT m.statusesChanged();
    }
    // An unknown id is harmless: nothing is erased, though the signal still goes out.
    static void removeStatus(M &m, const std::string &id) {
        m.m_statuses.erase(id);
        Q_EMIT m.statusesChanged();
    }
    // A second operation for the same id replaces the first rather than queuing behind it, so the
    // map holds one per model.
    static void putOperation(M &m, const std::string &id, LocalModelOperation operation) {
        m.m_operations.insert_or_assign(id, operation);
        Q_EMIT m.operationsChanged();
    }
    static void removeOperation(M &m, const std::string &id) {
        m.m_operations.erase(id);
        Q_EMIT m.operationsChanged();
    }
    static void putVerification(M &m, const std::string &id, local::InstalledVerification v) {
        m.m_verifications.insert_or_assign(id, std::move(v));
        Q_EMIT m.verificationsChanged();
    }
    static void removeVerification(M &m, const std::string &id) {
        m.m_verifications.erase(id);
        Q_EMIT m.verificationsChanged();
    }
    // Changes only the set in memory. LocalModels::toggleFavorite makes the same change and also
    // queues the write that stores it.
    static void toggleFavorite(M &m, const std::string &id) {
        if (m.m_favorites.erase(id) == 0) {
            m.m_favorites.insert(id);
        }
        Q_EMIT m.favoritesChanged();
    }
    // Edits through this reference notify nobody, so follow them with importedChangedInPlace.
    // Calling setImported with the already edited list would not do, because assign would find no
    // difference and stay silent.
    static std::vector<local::LocalModelCard> &imported(M &m) { return m.m_imported; }
    static void importedChangedInPlace(M &m) { Q_EMIT m.importedChanged(); }
};

} // namespace zorva::ui
