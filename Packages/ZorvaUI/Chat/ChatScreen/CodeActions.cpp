#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"

namespace zorva::ui {

void ChatScreen::runCodeAction(CodeAction action, std::string code,
                               std::optional<std::string> language) {
    // Not wired yet: the code actions come next.
    (void)action;
    (void)code;
    (void)language;
}

} // namespace zorva::ui
