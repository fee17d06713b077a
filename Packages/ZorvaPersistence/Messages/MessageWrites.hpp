#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageCompletion.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Support/RecordUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// Every message is written here. Each insertion makes the new message its conversation's
// active leaf and moves the conversation's `updatedAt` forward only. An answer lives through
// several transactions: begun empty and streaming, rewritten while it streams, finalised once.

// ---- Steps on the connection of the caller's write transaction ----

// The parent of a new message: the given one, checked (notFound "This message", or
// invalidOperation when it belongs to another conversation), or the conversation's leaf.
[[nodiscard]] std::optional<std::string> resolveParent(Database &db,
                                                       const ConversationRecord &conversation,
                                                       const std::optional<std::string> &parentID);
// Inserts the message, stores and inserts its drafts' attachments in order, and makes it the
// active leaf.
void add(Database &db, const MessageRecord &message,
         const std::vector<AttachmentDraft> &attachments, const BlobDirectory &blobs);
// A new message of the conversation: fresh id, both times `at`, nothing else set.
[[nodiscard]] MessageRecord newMessage(std::string conversationID,
                                       std::optional<std::string> parentID,
                                       core::PromptMessage::Role role, core::Date at);
// appendUserMessage() inside the caller's write transaction.
MessageRecord appendUserMessage(Database &db, const BlobDirectory &blobs,
                                std::string_view conversationID, std::string text,
                                const std::vector<AttachmentDraft> &attachments,
                                const std::optional<std::string> &parentID, core::Date at);
// beginAssistantMessage() inside the caller's write transaction, under `id`, which the caller
// has made live (LiveAnswers::begin) until its commit or its failure.
MessageRecord beginAssistantMessage(Database &db, const BlobDirectory &blobs, std::string id,
                                    std::string_view conversationID, const core::ModelRef &model,
                                    const std::optional<std::string> &parentID, core::Date at,
                                    const std::optional<core::RouteRecord> &route);

// ---- One write transaction each ----

MessageRecord appendUserMessage(const ZorvaStore &store, std::string_view conversationID,
                                std::string text, const std::vector<AttachmentDraft> &attachments,
                                const std::optional<std::string> &parentID, core::Date at);
// A tool result under the current active leaf (a root without one).
MessageRecord appendToolMessage(const ZorvaStore &store, std::string_view conversationID,
                                std::string text, std::string toolCallID, std::string toolName,
                                bool isError, core::Date at);
// An empty streaming answer; the store counts it as live until its finalisation is tried. A
// given route is stored with it, in the same transaction.
MessageRecord beginAssistantMessage(const ZorvaStore &store, std::string_view conversationID,
                                    const core::ModelRef &model,
                                    const std::optional<std::string> &parentID, core::Date at,
                                    const std::optional<core::RouteRecord> &route = std::nullopt);
// Replaces the texts of a streaming answer; any other message is left alone.
void updateStreaming(const ZorvaStore &store, std::string_view id, std::string_view text,
                     std::string_view reasoning, core::Date at);
// Writes an assistant message's final state (whatever its status was) and, when asked, its
// usage row under the message's id, unless one was recorded before; notFound ("This message"),
// invalidOperation for another role. The answer stops counting as live either way.
MessageRecord finalizeAssistantMessage(const ZorvaStore &store, std::string_view id,
                                       const MessageCompletion &completion, RecordUsage recordUsage,
                                       core::Date at);
// Answers left streaming become stopped (stop reason cancelled), except the live answers of
// this process; returns how many.
std::int64_t recoverInterruptedMessages(const ZorvaStore &store, core::Date at);
// Replaces the text of a message that is not streaming.
void setMessageText(const ZorvaStore &store, std::string_view id, std::string_view text,
                    core::Date at);

} // namespace zorva::persistence
