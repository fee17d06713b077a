#pragma once

// The three functions that connect every chat controller the application opens to the rest
// of it: on-device context limits, the circumstances of routing, and the notice that an answer
// finished. The last two hold the model weakly, so an open controller never keeps it alive.

#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"

#include <memory>

namespace zorva::local {
class LocalEngine;
} // namespace zorva::local

namespace zorva::ui {

class AppModel;

// Absent unless the engine has the model loaded; else the context length the engine grants it
// for the requested one. Blocking, any thread.
[[nodiscard]] ChatController::LocalContextLimit
localContextLimit(std::shared_ptr<local::LocalEngine> engine);

// GUI thread: offline as the model's network status says (online once the model has gone), no
// manual model, and a constrained device when the machine runs serious or critical hot (the
// thermal zones under `roots`).
[[nodiscard]] ChatController::RoutingContextFunction routingContext(AppModel &model,
                                                                    local::SystemRoots roots = {});

// GUI thread: re-reads the conversation list soon after, while the model exists; the finished
// message itself is not used.
[[nodiscard]] ChatController::OnFinished onFinished(AppModel &model);

// GUI thread: whether the user let attachments go to a provider of this kind (the model's
// upload consents; none once the model has gone).
[[nodiscard]] ChatController::UploadConsent uploadConsent(AppModel &model);

} // namespace zorva::ui
