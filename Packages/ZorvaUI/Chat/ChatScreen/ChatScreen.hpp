#pragma once

#include <QWidget>

class QLabel;

namespace zorva::ui {

class ChatController;

// The screen of one open conversation, made from its controller; the conversation list pushes
// it for the open conversation's identifier. Only its frame so far: the conversation's title.
class ChatScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ChatScreen(ChatController &chat, QWidget *parent = nullptr);

    [[nodiscard]] ChatController &chat() const { return m_chat; }

private:
    void showTitle();

    ChatController &m_chat;
    QLabel *m_title;
};

} // namespace zorva::ui
