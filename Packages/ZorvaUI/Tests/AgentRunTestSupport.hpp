#pragma once

// The scripted agent model offered by the application model's library, keyed and with tools.

#include "LibraryTestSupport.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

namespace zorva::ui::testing {

inline void offerAgentModel(AppModel &app) {
    core::ModelInfo capable = model(core::ProviderKind::openAI, "agent-test");
    capable.capabilities.insert(core::Capability::tools);
    LibraryAccess::updateProvider(app.library(), core::ProviderKind::openAI,
                                  [&](ProviderState &state) {
                                      state.hasKey = true;
                                      state.models = {capable};
                                  });
}

} // namespace zorva::ui::testing
