#pragma once

// The library's refreshes in the form its own operations chain: each calls `done` on the GUI
// thread when it has finished (never after the library has gone).

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zorva::ui {

class ModelLibrary;

void refreshThen(ModelLibrary &library, core::ProviderKind kind,
                 std::function<void(std::optional<core::ConnectionStatus>)> done);
void refreshEndpointThen(ModelLibrary &library, const std::string &id,
                         std::function<void(bool)> done);

} // namespace zorva::ui
