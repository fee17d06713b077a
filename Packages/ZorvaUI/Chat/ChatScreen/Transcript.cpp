#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"

namespace zorva::ui {

Transcript::Transcript(ChatScreen &screen, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_screen(screen) {
    setObjectName(QStringLiteral("transcript"));
}

Transcript::~Transcript() = default;

void Transcript::render(const ChatScreen::State &old) {
    (void)old;
}

} // namespace zorva::ui
