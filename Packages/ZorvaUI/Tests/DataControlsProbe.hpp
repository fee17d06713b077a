#pragma once

// The tests' way to put the data controls page's state directly, signalling as its writers do.

#include "ZorvaUI/Lab/SettingsLab/DataControlsController.hpp"

#include <utility>

namespace zorva::ui {

struct DataControlsProbe {
    static void set(DataControlsController &controller, DataControlsState state,
                    DataControlsChanges what) {
        controller.m_state = std::move(state);
        Q_EMIT controller.changed(what);
    }
};

} // namespace zorva::ui
