#pragma once

// The operations that change on-device models: imports, downloads, updates, file checks and
// repairs, removal, and loading, unloading and switching in the engine. Each starts on the GUI
// thread, keeps the observed state in step and finishes its future on the GUI thread with a
// failure as a value (never an exception); none shows a message itself. While an engine
// operation or a file check runs, `operations()` names it under the model's id.

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/HubDiscovery/HubRepositoryInspection.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelStore/InstalledVerification.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalLifecycleFailure.hpp"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::ui {

class LocalModels;

using LocalResult = std::optional<core::ZorvaError>;

// The id a Hub repository is imported under: its name, or the name with "-hub" when the
// catalogue uses it or it is no safe id.
[[nodiscard]] std::string importID(const LocalModels &models,
                                   const local::HubRepositoryInspection &inspection);
// Only under mirrorThenHub: validates the card, keeps it as the last imported card, then
// downloads it.
QFuture<LocalResult> importAndDownload(LocalModels &models, const local::LocalModelCard &card);
// Starts the card's download from the sources the policy allows.
QFuture<LocalResult> download(LocalModels &models, const local::LocalModelCard &card);
QFuture<void> pause(LocalModels &models, const std::string &id);
QFuture<LocalResult> resume(LocalModels &models, const std::string &id);
// Stops the job, deletes its staging data and drops its status.
QFuture<void> cancel(LocalModels &models, const std::string &id);
// Downloads the offered update.
QFuture<LocalResult> update(LocalModels &models, const std::string &id);
// Checks every file of the installed model; the result is also kept in `verifications()`.
QFuture<local::InstalledVerification> verify(LocalModels &models, const std::string &id);
// Downloads again what no longer matches the installed card.
QFuture<LocalResult> repair(LocalModels &models, const std::string &id);
// Cancels and forgets the job, unloads the model, deletes its files and refreshes; the bytes
// freed (0 when the deletion failed).
QFuture<std::int64_t> remove(LocalModels &models, const std::string &id);
// Deletes the leftovers of the models folder (what `leftovers()` lists, as found now) and
// refreshes; the bytes freed.
QFuture<std::int64_t> removeLeftovers(LocalModels &models);
// Removes the model when it is installed or downloading, then drops its imported card.
QFuture<void> removeImported(LocalModels &models, const std::string &id);
QFuture<LocalResult> load(LocalModels &models, const std::string &id, bool force);
QFuture<void> unload(LocalModels &models, const std::string &id);
QFuture<void> unloadAll(LocalModels &models);
// Makes the model the active one; `stoppingGeneration` cancels another model's answer instead
// of refusing.
QFuture<std::optional<LocalLifecycleFailure>> makeActive(LocalModels &models, const std::string &id,
                                                         bool stoppingGeneration);

// Unloads and loads again a model that is loaded, after its files were replaced.
QFuture<void> reloadIfLoaded(LocalModels &models, const std::string &id);

} // namespace zorva::ui
