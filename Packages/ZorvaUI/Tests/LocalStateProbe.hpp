/*
 * Writes the fields of a LocalModels object from test code, without the downloads or engine work
 * that would otherwise fill them. Whole-field setters pass the new value and the field's change
 * signal to the state's own assign, while the entry methods edit one key of a map in place and
 * emit the map's signal themselves. Nothing is kept here: the caller owns the state.
 */
#pragma once

// The tests' way to put the on-device state's fields directly; each signals as the state's own
// writers do.

#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <utility>

namespace zorva::ui {

struct LocalStateProbe {
    using M = LocalModels;

    // Whole values: each signals only when the value changed.
    static void setCatalogNote(M &m, std::optional<std::string> v) {
        m.assign(m.m_catalogNote, std::move(v), &M::catalogNoteChanged);
    }
    static void setInstalled(M &m, std::vector<local::InstalledModel> v) {
        m.assign(m.m_installed, std::move(v), &M::installedChanged);
    }
    static void setStatuses(M &m, M::Statuses v) {
        m.assign(m.m_statuses, std::move(v), &M::statusesChanged);
    }
    static void setSnapshot(M &m, std::optional<local::LocalEngine::Snapshot> v) {
        // nullopt puts the field back to holding no snapshot, and signals only if there was one.
        m.assign(m.m_snapshot, std::move(v), &M::snapshotChanged);
    }
    static void setAppleAvailability(M &m, local::AppleFoundationAvailability v) {
        m.assign(m.m_appleAvailability, v, &M::appleAvailabilityChanged);
    }
    static void setTotalBytes(M &m, std::int64_t v) {
        m.assign(m.m_totalBytes, v, &M::totalBytesChanged);
    }
    static void setFreeBytes(M &m, std::optional<std::int64_t> v) {
        m.assign(m.m_freeBytes, v, &M::freeBytesChanged);
    }
    static void setImported(M &m, std::vector<local::LocalModelCard> v) {
        m.assign(m.m_imported, std::move(v), &M::importedChanged);
    }
    static void setRegistry(M &m, local::ModelRegistry v) {
        m.assign(m.m_registry, std::move(v), &M::registryChanged);
    }
    static void setReports(M &m, M::Reports v) {
        m.assign(m.m_reports, std::move(v), &M::reportsChanged);
    }
    static void setMeasurements(M &m, std::vector<local::ModelMeasurement> v) {
        m.assign(m.m_measurements, std::move(v), &M::measurementsChanged);
    }
    static void setLastCatalogRefresh(M &m, std::optional<core::Date> v) {
        m.assign(m.m_lastCatalogRefresh, v, &M::lastCatalogRefreshChanged);
    }

    // One entry: each always signals.
    static void putStatus(M &m, const std::string &id, local::DownloadStatus status) {
        // Replaces the status already under this id, if there is one, and leaves the other entries
        // alone.
        m.m_statuses.insert_or_assign(id, std::move(status));
        Q_EMIT m.statusesChanged();
    }
    static void removeStatus(M &m, const std::string &id) {
        // Erasing an id that is not in the map changes nothing, but the signal still goes out, so
        // a test must not count signals as changes.
        m.m_statuses.erase(id);
        Q_EMIT m.statusesChanged();
    }
    static void putOperation(M &m, const std::string &id, LocalModelOperation operation) {
        // The same replace-or-add as for statuses, with the operations' own signal, so that
        // listeners to statuses are not woken.
        m.m_operations.insert_or_assign(id, operation);
        Q_EMIT m.operationsChanged();
    }
    static void removeOperation(M &m, const std::string &id) {
        m.m_operations.erase(id);
        Q_EMIT m.operationsChanged();
    }
};

} // namespace zorva::ui
