#pragma once

// The deleting half of the data controls: removing the downloaded models and the keys, and a
// confirmed kind's run from its first step to its report. GUI thread; store, keyring and file
// work runs on the application's jobs, so a run goes on after its page has gone.

#include "ZorvaUI/Lab/SettingsLab/DataControlsContent.hpp"

#include <QFuture>
#include <QPointer>

namespace zorva::ui {

class AppModel;
class DataControlsController;

// Whether removing the models also removes what their listing skipped in the models and
// staging folders.
enum class ModelLeftovers { keep, remove };

// Removes every model the models folder lists, complete or partial, one after another; a model
// counts as removed once its folders are gone. Never fails.
QFuture<ModelDeletion> deleteModels(AppModel &app, ModelLeftovers leftovers);

// Removes every key of the application's keyring service: the providers' through the library,
// then every account listed, each tried whatever became of the others; the library then asks
// again whether each endpoint whose account went still has a key. Fails, having removed
// nothing, when the accounts cannot be listed.
QFuture<KeyDeletion> deleteKeys(AppModel &app);

// Runs a confirmed kind's steps; the outcome goes to `page` while it exists, and as a toast.
void startDeletion(AppModel &app, DataControlsKind kind, QPointer<DataControlsController> page);

} // namespace zorva::ui
