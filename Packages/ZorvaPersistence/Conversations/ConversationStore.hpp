#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/ConversationFilter.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/DeletionResult.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// Whether a general update moves the conversation's `updatedAt` to its time.
enum class Touch : bool { no, yes };

// Conversations: the rows of the list, their flags and titles. Only the message writes move
// `updatedAt` (and a general update that asks to); renaming, pinning, archiving and the
// automatic title keep the list's order.

// Inserts a new conversation (fresh id, both times `at`, no leaf, no summary, older turns
// summarised); the title is stored as given.
ConversationRecord createConversation(const ZorvaStore &store, std::string title,
                                      const core::ModelRef &model, std::string systemPrompt,
                                      const core::GenerationParameters &parameters,
                                      std::optional<std::int64_t> contextWindowCap,
                                      core::TruncationStrategy truncationStrategy,
                                      bool memoryEnabled, std::optional<std::string> presetID,
                                      std::optional<core::RoutingPreferences> routing,
                                      std::optional<std::string> projectID,
                                      std::optional<core::RoutingMode> routingMode, core::Date at);
[[nodiscard]] std::optional<ConversationRecord> conversation(const ZorvaStore &store,
                                                             std::string_view id);
// The same inside the caller's transaction.
[[nodiscard]] std::optional<ConversationRecord> conversation(Database &db, std::string_view id);
// The conversation or notFound ("This conversation"), inside the caller's transaction.
[[nodiscard]] ConversationRecord requireConversation(Database &db, std::string_view id);
// Applies `change` to the stored row and writes it back; the id, creation time and active leaf
// always stay as stored. notFound ("This conversation").
ConversationRecord updateConversation(const ZorvaStore &store, std::string_view id, Touch touch,
                                      core::Date at,
                                      const std::function<void(ConversationRecord &)> &change);
// The title trimmed of white space and line breaks; an empty result is stored too.
void renameConversation(const ZorvaStore &store, std::string_view id, std::string_view title);
void setConversationPinned(const ZorvaStore &store, std::string_view id, bool pinned);
// Archiving also unpins.
void setConversationArchived(const ZorvaStore &store, std::string_view id, bool archived);
// Pinned first, then newest `updatedAt`, ties by id; all rows without a limit.
[[nodiscard]] std::vector<ConversationRecord> conversations(const ZorvaStore &store,
                                                            ConversationFilter filter,
                                                            std::optional<std::int64_t> limit);
[[nodiscard]] std::int64_t conversationCount(const ZorvaStore &store, ConversationFilter filter);
// A copy with the whole message tree and its attachment rows (sharing the blob files); a
// streaming message is copied as stopped. The title is the argument as given, else the
// source's with " (copy)", or empty for an untitled source.
ConversationRecord duplicateConversation(const ZorvaStore &store, std::string_view id,
                                         const std::optional<std::string> &title, core::Date at);
DeletionResult deleteConversation(const ZorvaStore &store, std::string_view id);
// Counts the conversation rows deleted (messages and attachments go by cascade, uncounted)
// and sweeps the blob files no row names any more, even for an empty list.
DeletionResult deleteConversations(const ZorvaStore &store, const std::vector<std::string> &ids);
// Titles a conversation whose title is blank from the first non-blank user message of its
// active path; returns the title it set.
std::optional<std::string> autoTitleIfNeeded(const ZorvaStore &store,
                                             std::string_view conversationID);
// The same inside the caller's write transaction.
std::optional<std::string> autoTitleIfNeeded(Database &db, std::string_view conversationID);
// The first line holding a letter or digit, Markdown markers trimmed, white space collapsed,
// at most `maxLength` characters (cut at a space in its second half when there is one) plus
// "…" when cut. Empty when no line holds a letter or digit.
[[nodiscard]] std::string suggestedTitle(std::string_view text, std::int64_t maxLength);

} // namespace zorva::persistence
