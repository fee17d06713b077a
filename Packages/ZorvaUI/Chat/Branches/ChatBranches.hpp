#pragma once

// Moving between the versions of a message, bookmarking one and deleting one with everything
// under it. Each is one store write followed by a reload; switching and deleting do nothing
// while an answer is prepared or streams, bookmarking is always allowed.

#include <QFuture>

#include <cstdint>
#include <string>

namespace zorva::ui {

class ChatController;

// Shows the sibling `offset` places from the message (-1 the previous version, +1 the next)
// and the newest continuation under it; nothing without such a sibling.
QFuture<void> switchBranch(ChatController &controller, const std::string &messageID,
                           std::int64_t offset);
QFuture<void> toggleBookmark(ChatController &controller, std::string messageID);
// Deletes the message and all messages under it.
QFuture<void> deleteFrom(ChatController &controller, std::string messageID);

} // namespace zorva::ui
