#pragma once

// What the sending operations of the chat controller (ChatController::send, editAndResend,
// regenerate, retryLast, switchModel, defined in ChatSending.cpp) tell before anything is sent:
// whether attachments would leave the device or cannot be read by the model.

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include <optional>
#include <vector>

namespace zorva::ui {

class ChatController;

// Why the conversation's model cannot take the drafts, told before anything is sent or stored:
// images for a model known not to read them. Absent when it can, or when its description is
// unknown.
[[nodiscard]] std::optional<core::ZorvaError>
attachmentRefusal(const ChatController &controller,
                  const std::vector<persistence::AttachmentDraft> &drafts);
// Whether sending the drafts would upload them to a cloud provider.
[[nodiscard]] bool wouldUpload(const ChatController &controller,
                               const std::vector<persistence::AttachmentDraft> &drafts);

} // namespace zorva::ui
