#pragma once

#include "ZorvaAgents/AgentModel/AgentEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <functional>

namespace zorva::agents {

// A started run: its id, its events up to and including `runFinished`, and a way to stop it.
// Dropping or cancelling `events` also stops the run, and waits for its main thread to end.
struct AgentRun {
    core::UUID id;
    core::AsyncStream<AgentEvent> events;
    // Callable from any thread, also after the run ended.
    std::function<void()> onCancel;

    // The run ends at its next check, with the status its interruption gives (normally stopped).
    void cancel() const {
        if (onCancel) {
            onCancel();
        }
    }
};

} // namespace zorva::agents
