#pragma once

#include "GuiWaits.hpp"
#include "NoNetwork.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"

#include <memory>
#include <utility>

namespace zorva::bench {

// The application model booted over the data folder `XDG_DATA_HOME` names, with no network.
inline std::shared_ptr<ui::AppModel> bootedOffline() {
    ui::BootstrapSeams seams;
    seams.transport = std::make_shared<NoNetwork>();
    return awaited(ui::bootstrap(ui::LaunchOptions{}, std::move(seams)));
}

} // namespace zorva::bench
