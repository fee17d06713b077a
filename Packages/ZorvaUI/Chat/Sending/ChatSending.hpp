#pragma once

// The operations that start an answer or change which model answers: send, edit and resend,
// regenerate, retry the last turn, switch the model, and whether attachments would leave the
// device. Each that answers passes the controller's gate, stores its side of the turn, reloads
// and awaits the answer to its end; every failure lands in `banner` or in the stored answer.
// stop() is the controller's own.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

class ChatController;

// Whether send() took the message (stored it) or refused it; called once on the GUI thread,
// before the answer starts.
using SendDecision = std::function<void(bool taken)>;

// Stores the trimmed text with the drafts under the active leaf and answers it. Nothing happens
// for an empty text without drafts or while another operation runs; a model that cannot be used
// now shows its error and stores nothing. `decided` learns which it was.
QFuture<void> send(ChatController &controller, std::string text,
                   std::vector<persistence::AttachmentDraft> attachments,
                   SendDecision decided = {});
// Routes, begins the assistant message under the active leaf and answers it; `isBusy` is the
// caller's.
QFuture<void> generate(ChatController &controller);
// A sibling of the user message with the trimmed new text (attachments kept), answered.
// `decided` learns whether the edit was taken.
QFuture<void> editAndResend(ChatController &controller, std::string messageID, std::string newText,
                            SendDecision decided = {});
// A new sibling of the answer from `model` (the conversation's when absent) alone, not routed.
QFuture<void> regenerate(ChatController &controller, std::string messageID,
                         std::optional<core::ModelRef> model);
// Regenerates the last answer, or answers the last user message that has none.
QFuture<void> retryLast(ChatController &controller);
// The conversation's model from now on; a summary made on the other side of the device
// boundary goes, and the latest request's plan, notes and summary are cleared. Not gated.
QFuture<void> switchModel(ChatController &controller, core::ModelRef model);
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
