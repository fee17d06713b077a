#pragma once

// What the end of every answer (ChatController::finish, defined in ChatFinishing.cpp: the final
// write with its usage, tried twice, then the store's repair; the on-device notes; clearing the
// live state; the reload; the announcement and the owner's callback) says.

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

// The notes on an on-device answer from the engine's latest record: a context smaller than
// asked (for the answering model only), reasoning that never ended.
[[nodiscard]] std::vector<std::string>
onDeviceNotes(const std::optional<local::LocalGenerationMetrics> &metrics,
              const std::string &modelID);

// What is spoken when an answer ends.
[[nodiscard]] QString announcement(const persistence::MessageCompletion &completion);

} // namespace zorva::ui
