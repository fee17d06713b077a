#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class BlobDirectory;
class ZorvaStore;

// Whether an edited question keeps the attachments of the message it replaces.
enum class KeepAttachments : bool { no, yes };

// The branch controls of a conversation. Each is one write transaction that keeps the active
// leaf on an existing message; an unknown message is notFound ("This message").

// A new user message beside the edited one (a second root for a first question), with the new
// drafts and, when kept, copies of the edited message's attachment rows; invalidOperation for
// anything but a user message.
MessageRecord editAndResend(const ZorvaStore &store, std::string_view messageID,
                            std::string newText, const std::vector<AttachmentDraft> &attachments,
                            KeepAttachments keepAttachments, core::Date at);
// The same inside the caller's write transaction.
MessageRecord editAndResend(Database &db, const BlobDirectory &blobs, std::string_view messageID,
                            std::string newText, const std::vector<AttachmentDraft> &attachments,
                            KeepAttachments keepAttachments, core::Date at);
// A new streaming answer beside the given one, with the given model, else that answer's, else
// the conversation's; invalidOperation for anything but an assistant message. Live until its
// finalisation is tried, as a begun answer is.
MessageRecord regenerate(const ZorvaStore &store, std::string_view assistantMessageID,
                         const std::optional<core::ModelRef> &model, core::Date at);
// Shows the newest continuation of the message; returns the new active leaf.
std::string selectBranch(const ZorvaStore &store, std::string_view messageID);
// Returns the new state; nothing else changes.
bool toggleBookmark(const ZorvaStore &store, std::string_view messageID);
// Deletes the message with everything below it and, when the active leaf was among them, moves
// the leaf to the newest remaining continuation of the parent (or of the newest root).
DeletionResult deleteMessageSubtree(const ZorvaStore &store, std::string_view messageID);

} // namespace zorva::persistence
