#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/Records/StorageUsage.hpp"
#include "ZorvaPersistence/SQLite/DatabaseValue.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class Database;
class ZorvaStore;

// The attachments of messages. Bytes live in the store's blob folder, named by their SHA-256;
// no text taken from a row or a caller names a file unless it is a lower-case SHA-256, so none
// reaches outside the folder.

// Stores the draft's bytes and adds its row to an existing message: notFound ("This
// message") when there is none, attachmentTooLarge over the limit; the name is made safe
// and the MIME type normalised.
[[nodiscard]] AttachmentRecord addAttachment(const ZorvaStore &store, std::string_view messageID,
                                             const AttachmentDraft &draft, core::Date at);
// The message's attachments by creation time, then id; rows that no longer decode are left
// out.
[[nodiscard]] std::vector<AttachmentRecord> attachmentsOfMessage(const ZorvaStore &store,
                                                                 std::string_view messageID);
// The attachments of every message of the conversation, by message id; a message without
// attachments has no entry, rows that no longer decode are left out.
[[nodiscard]] std::map<std::string, std::vector<AttachmentRecord>>
attachmentsOfConversation(const ZorvaStore &store, std::string_view conversationID);
// The same inside the caller's transaction.
[[nodiscard]] std::map<std::string, std::vector<AttachmentRecord>>
attachmentsOfConversation(Database &db, std::string_view conversationID);
// The blob's bytes: invalidAttachmentReference for a hash that is not a lower-case SHA-256,
// missingAttachmentData (with the hash) when there is no regular file of that name.
[[nodiscard]] Blob attachmentData(const ZorvaStore &store, const AttachmentRecord &attachment);
[[nodiscard]] Blob attachmentData(const ZorvaStore &store, std::string_view sha256);
// Where the blob of this hash lives, whether or not it exists.
[[nodiscard]] std::filesystem::path attachmentFileURL(const ZorvaStore &store,
                                                      std::string_view sha256);
// Deletes the row, then every blob no row names any more once the deletion has committed;
// `bytesFreed` counts all of those files.
DeletionResult deleteAttachment(const ZorvaStore &store, std::string_view id);
// The bytes of the blobs no row names, removed once the transaction has committed.
std::int64_t cleanupOrphanAttachments(const ZorvaStore &store);
[[nodiscard]] std::int64_t attachmentStorageBytes(const ZorvaStore &store);
[[nodiscard]] StorageUsage storageUsage(const ZorvaStore &store);

} // namespace zorva::persistence
