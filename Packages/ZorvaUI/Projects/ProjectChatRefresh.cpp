/*
 * Compares the active chat's conversation with an identifier and, on a match, hands back the
 * future of that chat's own reload.
 */
#include "ZorvaUI/Projects/ProjectChatRefresh.hpp"

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Shared/Completion.hpp"

namespace zorva::ui {

QFuture<void> reloadOpenChatOfProject(AppModel &app, const std::string &projectID) {
    ChatController *chat = app.activeChat();
    if (chat == nullptr || chat->conversation().projectID != projectID) {
        return Completion<void>::ready();
    }
    return chat->reloadProject();
}

// Matching by the conversation's own identifier works whichever project the open chat still
// believes it belongs to.
QFuture<void> reloadOpenChatOfConversation(AppModel &app, const std::string &conversationID) {
    ChatController *chat = app.activeChat();
    if (chat == nullptr || chat->conversation().id != conversationID) {
        return Completion<void>::ready();
    }
    return chat->reloadProject();
}

} // namespace zorva::ui
