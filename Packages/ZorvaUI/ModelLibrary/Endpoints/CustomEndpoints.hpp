#pragma once

// The user's custom endpoints: saving and deleting them with their optional key, listing their
// models, and what the rest of the interface asks of them. GUI thread; keyring, store and
// network calls run on the library's workers.

#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"

#include <QFuture>

#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui {

class ModelLibrary;

// Validates and stores the profile and its key (trimmed; empty keeps a stored key while the
// origin stays, and removes it when the scheme, host or port changed), re-reads the endpoint
// list and lists the endpoint's models. The future fails with the validation, store or keyring
// error, in that order of the steps; listing failures show in endpointErrors instead.
QFuture<void> saveEndpoint(ModelLibrary &library, const core::EndpointProfile &profile,
                           const std::optional<std::string> &key);
// Deletes the row, the key and the cached list, each tried whatever became of the others, and
// forgets the endpoint. The future fails with the keyring's error when the key stayed there.
QFuture<void> deleteEndpoint(ModelLibrary &library, const std::string &id);
// Lists the endpoint's models: true when listed; false (the error in endpointErrors) otherwise.
QFuture<bool> refreshEndpoint(ModelLibrary &library, const std::string &id);
// Whether a key is stored, as the library last saw it; never reads the keyring.
[[nodiscard]] bool endpointHasKey(const ModelLibrary &library, const std::string &id);
// Asks the keyring on a worker whether a key is stored for the endpoint (no secret is read) and
// keeps the answer for endpointHasKey; false, keeping the last answer, when it cannot be read.
QFuture<bool> askEndpointHasKey(ModelLibrary &library, const std::string &id);
// The name of the endpoint the reference points to, whatever its kind.
[[nodiscard]] std::optional<std::string> endpointName(const ModelLibrary &library,
                                                      const core::ModelRef &ref);
// Same scheme, host and port (letter case ignored; an explicit default port differs from none).
[[nodiscard]] bool sameOrigin(std::string_view a, std::string_view b);

// The one model shown for an endpoint that lists none but names a default model.
[[nodiscard]] core::ModelInfo defaultModelDescription(const std::string &endpointID,
                                                      const std::string &modelID);

} // namespace zorva::ui
