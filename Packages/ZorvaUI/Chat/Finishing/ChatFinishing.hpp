#pragma once

// The end of every answer: the final write with its usage (tried twice, then the store's
// repair), the on-device notes, clearing the live state, the reload, the announcement and the
// owner's callback.

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/MessageCompletion.hpp"

#include <QFuture>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zorva::local {
struct LocalGenerationMetrics;
} // namespace zorva::local

namespace zorva::ui {

class ChatController;

// Saves the streaming answer `id` and ends it. Never fails: a final write that fails twice
// marks the interrupted answers stopped and shows the storage banner unless one is showing.
QFuture<void> finish(ChatController &controller, std::string id,
                     persistence::MessageCompletion completion, core::ModelRef model,
                     std::optional<core::ModelInfo> info);

// The notes on an on-device answer from the engine's latest record: a context smaller than
// asked (for the answering model only), reasoning that never ended.
[[nodiscard]] std::vector<std::string>
onDeviceNotes(const std::optional<local::LocalGenerationMetrics> &metrics,
              const std::string &modelID);

// What is spoken when an answer ends.
[[nodiscard]] QString announcement(const persistence::MessageCompletion &completion);

} // namespace zorva::ui
