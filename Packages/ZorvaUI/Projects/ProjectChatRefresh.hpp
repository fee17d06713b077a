#pragma once

#include <QFuture>

#include <string>

namespace zorva::ui {

class AppModel;

// The open conversation drops the project it read and reads it again, so that its next request
// carries what the store holds now: when it belongs to the project, or when it is the given
// conversation. Otherwise nothing happens; the future is finished at once.
QFuture<void> reloadOpenChatOfProject(AppModel &app, const std::string &projectID);
QFuture<void> reloadOpenChatOfConversation(AppModel &app, const std::string &conversationID);

} // namespace zorva::ui
