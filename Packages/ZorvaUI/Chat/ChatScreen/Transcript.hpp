#pragma once

#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"

#include <QAbstractScrollArea>

namespace zorva::ui {

// The scrolling upper part of the chat screen: one row per message of the controller's window,
// load-earlier above them, the banner and context notes below, the empty state without
// messages, and the jump button while the end is out of view. It keeps no state of its own
// beyond what it shows: it reads and writes the screen's.
class Transcript final : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The end counts as in view with at most this much content below the visible rectangle.
    static constexpr double atBottomThreshold = 48;
    // The wait after an answer finished before the last, animated scroll.
    static constexpr int settleDelayMs = 120;

    Transcript(ChatScreen &screen, QWidget *parent = nullptr);
    ~Transcript() override;

    // Follows the screen's state: its scroll requests, font size and at-bottom flag.
    void render(const ChatScreen::State &old);

private:
    ChatScreen &m_screen;
};

} // namespace zorva::ui
