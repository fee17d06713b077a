#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

namespace zorva::ui {

void ChatScreen::presentSettings() {
    // A fresh sheet, and so a fresh copy of the settings, each time; closing writes false back.
    auto *content = new ConversationSettingsSheet(m_chat, m_app);
    openSheet(m_settingsSheet, content, [](State &s) { s.showSettings = false; });
}

} // namespace zorva::ui
