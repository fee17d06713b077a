#pragma once

#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"

#include <utility>

namespace zorva::ui {

// Puts a run's state as a run would, so a picture does not depend on the clock.
struct LabRunProbe {
    static void put(LabRunController &run, LabRunState state) {
        run.m_state = std::move(state);
        Q_EMIT run.changed(~LabRunChanges());
    }
};

} // namespace zorva::ui
