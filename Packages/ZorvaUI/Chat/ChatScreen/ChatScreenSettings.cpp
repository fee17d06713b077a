#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Shell/ZorvaSheet.hpp"

#include <QLabel>

namespace zorva::ui {

void ChatScreen::presentSettings() {
    // The settings sheet's place: an empty sheet whose closing writes false back.
    auto *content = new QLabel(tr("Conversation settings"));
    content->setObjectName(QStringLiteral("chat-settings-sheet"));
    content->setAlignment(Qt::AlignCenter);
    openSheet(m_settingsSheet, content, [](State &s) { s.showSettings = false; });
}

} // namespace zorva::ui
