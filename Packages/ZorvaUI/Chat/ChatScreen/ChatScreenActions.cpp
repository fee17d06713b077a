// What the message views' callbacks do; each returns at once.

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

namespace zorva::ui {

// Copying, regenerating, bookmarking, branching, retrying and stopping act directly. Regenerating
// with another model, editing and removing only set a State field, and render() brings up the
// sheet or dialog that goes on from there. The callbacks hold plain pointers to the screen, the
// controller and the application model, so they must not be called once those are gone.
MessageActions ChatScreen::actions() {
    ChatController *chat = &m_chat;
    AppModel *app = &m_app;
    MessageActions actions;
    actions.copy = [this](const std::string &text) {
        Pasteboard::copy(text);
        toast(tr("Copied"), design::Toast::Kind::success);
    };
    actions.regenerate = [chat](const std::string &id) {
        (void)chat->regenerate(id, std::nullopt);
    };
    actions.regenerateWith = [this](const std::string &id) {
        change([&id](State &s) { s.regenerateTarget = id; });
    };
    actions.edit = [this](const persistence::MessageRecord &message) {
        // Text and message are set in one edit, because setting editing makes render() open the
        // sheet, which must find its text ready.
        change([&message](State &s) {
            s.editText = message.completion.text;
            s.editing = message;
        });
    };
    actions.bookmark = [chat](const std::string &id) { (void)chat->toggleBookmark(id); };
    actions.remove = [this](const std::string &id) {
        change([&id](State &s) { s.confirmDelete = id; });
    };
    actions.branch = [chat](const std::string &id, int step) {
        (void)chat->switchBranch(id, step);
    };
    actions.retry = [chat] { (void)chat->retryLast(); };
    actions.openModels = [app] { app->setTab(AppTab::models); };
    actions.stop = [chat] { chat->stop(); };
    return actions;
}

} // namespace zorva::ui
