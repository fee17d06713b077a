#pragma once

// The application model's conversation operations: opening, creating, closing and deleting a
// conversation and re-reading the list. Asynchronous ones take the form stated atop
// AppModel.hpp; none fails: a failing store call is absorbed as each says. At most one
// controller is open (`activeChat`); it is stopped before it is replaced or cleared, and a
// replaced controller saves what its stopped answer had.

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;
class ChatController;

// Stops the open controller, builds a fresh one for the conversation, awaits its reload, then
// makes it `activeChat` (always signalling), sets `chatPath` to the conversation's identifier
// and selects the chat tab. The last open to finish wins. Opening the open conversation again
// builds a fresh controller too. `conversations` is not re-read.
QFuture<void> open(AppModel &model, persistence::ConversationRecord conversation);

// Creates a conversation and opens it. The model is the one given, else the project's default
// when the library has no objection to it, else the library's default; with none, nothing is
// written and the result is null. A project that cannot be read counts as none. The stored
// "chat.defaultParameters" apply (unset when unreadable), and "chat.defaultRoutingMode" only
// outside a project and when not manual. Without a system prompt, a conversation of the list
// that was never used or changed (no message, title or settings of its own, same project and
// defaults) is taken up instead of creating another: it gets the model and moves to the top.
// A failed creation gives null; else the list is re-read, the conversation opened, and the
// result is the new `activeChat`, valid while it is.
QFuture<ChatController *> newConversation(AppModel &model, std::optional<core::ModelRef> chosen,
                                          std::string systemPrompt,
                                          std::optional<std::string> projectID);

// Stops the open controller and clears `activeChat`; `chatPath` stays.
void closeChat(AppModel &model);

// Closes the conversation first when it is the open one; then deletes it (a failure is
// ignored) and re-reads the list. `chatPath` stays.
QFuture<void> deleteConversation(AppModel &model, persistence::ConversationRecord conversation);

// `conversations` = the active conversations in the store's order, or empty when the read
// fails. Reloads apply in the order they were started.
QFuture<void> reloadConversations(AppModel &model);

// The conversations, archived ones included, whose title or messages hold `text`, at most
// `limit`; empty when the search fails or is stopped. Never fails.
QFuture<std::vector<persistence::ConversationSearchHit>>
searchConversations(AppModel &model, std::string text, std::int64_t limit);

// The stored conversation `id`, read after the writes queued before; absent when it is gone or
// cannot be read. Never fails.
QFuture<std::optional<persistence::ConversationRecord>> storedConversation(AppModel &model,
                                                                           std::string id);

// The archived conversations in the store's order, or empty when the read fails. Never fails.
QFuture<std::vector<persistence::ConversationRecord>> archivedConversations(AppModel &model);

} // namespace zorva::ui
