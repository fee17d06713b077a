#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {

ChatScreen::ChatScreen(ChatController &chat, QWidget *parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_title(new QLabel(this)) {
    setObjectName(QStringLiteral("chat-screen"));
    m_title->setObjectName(QStringLiteral("chat-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(design::ZorvaFont::headline());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addStretch();
    connect(&chat, &ChatController::conversationChanged, this, &ChatScreen::showTitle);
    showTitle();
}

void ChatScreen::showTitle() {
    const std::string &title = m_chat.conversation().title;
    m_title->setText(title.empty() ? tr("New chat") : QString::fromStdString(title));
}

} // namespace zorva::ui
