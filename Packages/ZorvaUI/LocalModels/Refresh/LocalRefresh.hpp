#pragma once

// The refreshes of the on-device state. Each starts on the GUI thread; the asynchronous ones
// read the disk, the store and the network on the object's workers and finish their future on
// the GUI thread once every field has been applied. None fails.

#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"

#include <QFuture>

namespace zorva::ui {

class LocalModels;

// Re-reads installed models, disk figures, leftovers and offered updates, rebuilds the registry and
// the reports, and hands the on-device model list to the library.
QFuture<void> refreshInstalled(LocalModels &models);
// Fetches the online catalogue once and merges it into the shipped one; a clean merge caches
// the fetched file. Without a shipped catalogue nothing is fetched.
QFuture<void> refreshCatalog(LocalModels &models);
// Rebuilds the measurements from the stored benchmark rows, then the reports.
QFuture<void> refreshMeasurements(LocalModels &models);
// Recomputes the fit of every registry model with one device reading.
void refreshReports(LocalModels &models);
// The same against the given reading.
void refreshReports(LocalModels &models, const local::ModelRegistry::DeviceContext &context);

} // namespace zorva::ui
