#pragma once

// Storing, checking and removing the API key of a keyed cloud kind, and fetching its model
// list. GUI thread; keyring, store and network calls run on the library's workers. None of
// these fails: outcomes are recorded in the kind's ProviderState.

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"

#include <QFuture>

#include <optional>
#include <string>

namespace zorva::ui {

class ModelLibrary;

// Checks the key and lists the models: the resulting status, or absent (and nothing changed)
// when the kind has no stored key. A failure keeps the previous list and its cache row.
QFuture<std::optional<core::ConnectionStatus>> refresh(ModelLibrary &library,
                                                       core::ProviderKind kind);
// Refreshes every kind with a key at the same time; finishes when all have.
QFuture<void> refreshAllKeyed(ModelLibrary &library);
// Stores the key and checks it. When the provider rejects a key that replaced a different one,
// the previous key is stored again and a failure status is returned; when that write fails, the
// rejected key stays stored with its mask, and the failure status and `error` say so. Absent when
// the key could not be stored, or when the stored key could not be read first (nothing is replaced
// then).
QFuture<std::optional<core::ConnectionStatus>> setKey(ModelLibrary &library, const std::string &key,
                                                      core::ProviderKind kind);
// Deletes the key and the cached list and resets the kind's state: absent once removed. A keyring
// that refuses the deletion leaves everything as it was and gives its error, also kept in the
// kind's `error`.
QFuture<std::optional<core::ZorvaError>> removeKey(ModelLibrary &library, core::ProviderKind kind);

// The start-up refresh, one list after another: each kind of core::cloudKeyed with a key whose
// list is empty, undated or more than a day old, then each endpoint without a list.
QFuture<void> refreshStaleLists(ModelLibrary &library);

} // namespace zorva::ui
