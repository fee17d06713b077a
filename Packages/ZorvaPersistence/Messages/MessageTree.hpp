#pragma once

#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class ZorvaStore;

// A conversation's messages form a tree through `parentID`; the branch shown ends at the
// conversation's `activeLeafID`. Sibling order is "createdAt, id"; the newest child is the last
// in it. Unknown ids read as empty unless an operation says otherwise.

// The deepest a path walk goes; a chain of parents longer than this is a damaged tree.
inline constexpr std::int64_t maxPathDepth = 1'000'000;

// ---- On the connection of the caller's transaction ----

// "SELECT <selection> FROM message <tail>", each row read as a message.
[[nodiscard]] std::vector<MessageRecord> fetchMessages(Database &db, std::string_view tail,
                                                       const StatementArguments &arguments = {});
// The message and at most `limit` - 1 of its nearest ancestors, root first (the message alone
// for a limit of 0 or 1; without a limit up to the conversation's message count); empty for an
// unknown id. One recursive statement, its limit inside the recursion. A walk that meets a
// message again is in a parent cycle: ZorvaStoreError::damagedDatabase, there.
[[nodiscard]] std::vector<MessageRecord> pathToMessage(Database &db, std::string_view messageID,
                                                       std::optional<std::int64_t> limit);
// The path to the conversation's active leaf; empty without a leaf or a conversation.
[[nodiscard]] std::vector<MessageRecord> activePath(Database &db, std::string_view conversationID,
                                                    std::optional<std::int64_t> limit);
// The active path with only what a prompt is made of (Records/MessagePromptRow.hpp).
[[nodiscard]] std::vector<MessageRecord> activePromptPath(Database &db,
                                                          std::string_view conversationID);
// The children of `parentID`, or the conversation's roots without one, in sibling order.
[[nodiscard]] std::vector<MessageRecord> childMessages(Database &db,
                                                       std::string_view conversationID,
                                                       const std::optional<std::string> &parentID);
// Descends from the message along the newest child at every level and returns the leaf
// reached (the id itself when it has no children). A descent that meets a message it passed,
// or longer than maxPathDepth, is a parent cycle: ZorvaStoreError::damagedDatabase, at the first
// message met again.
[[nodiscard]] std::string deepestLeaf(Database &db, std::string_view from);
// The position of every message that has a sibling, from one statement.
[[nodiscard]] std::map<std::string, BranchPosition>
branchPositions(Database &db, std::string_view conversationID);

// ---- One read transaction each ----

// The active path, or its last `last` messages.
[[nodiscard]] std::vector<MessageRecord> activePath(const ZorvaStore &store,
                                                    std::string_view conversationID,
                                                    std::optional<std::int64_t> last);
[[nodiscard]] std::vector<MessageRecord> activePromptPath(const ZorvaStore &store,
                                                          std::string_view conversationID);
[[nodiscard]] std::vector<MessageRecord> pathToMessage(const ZorvaStore &store,
                                                       std::string_view messageID);
[[nodiscard]] std::optional<MessageRecord> message(const ZorvaStore &store, std::string_view id);
// Every branch, in insertion order.
[[nodiscard]] std::vector<MessageRecord> allMessages(const ZorvaStore &store,
                                                     std::string_view conversationID);
[[nodiscard]] std::int64_t messageCount(const ZorvaStore &store, std::string_view conversationID);
// The message with its siblings; notFound ("This message") for an unknown id.
[[nodiscard]] std::vector<MessageRecord> siblings(const ZorvaStore &store,
                                                  std::string_view messageID);
// notFound ("This message") for an unknown id.
[[nodiscard]] std::vector<MessageRecord> children(const ZorvaStore &store,
                                                  std::string_view messageID);
[[nodiscard]] std::map<std::string, BranchPosition>
branchPositions(const ZorvaStore &store, std::string_view conversationID);
// Bookmarked messages of one conversation, or of all, newest first.
[[nodiscard]] std::vector<MessageRecord>
bookmarks(const ZorvaStore &store, const std::optional<std::string> &conversationID);

// The message or notFound ("This message").
[[nodiscard]] MessageRecord requireMessage(Database &db, std::string_view id);

} // namespace zorva::persistence
