#pragma once

#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace zorva::design {
class FlowLayout;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// The prompt, system text and parameters of a comparison, folded to three lines until opened.
class ArenaPromptCard final : public QWidget {
    Q_OBJECT

public:
    explicit ArenaPromptCard(QWidget *parent = nullptr);

    void setSession(const persistence::ArenaSessionRecord &session);
    [[nodiscard]] bool isOpen() const noexcept { return m_open; }
    [[nodiscard]] QAbstractButton *toggle() const noexcept { return m_toggle; }

private:
    void render();

    persistence::ArenaSessionRecord m_session;
    bool m_open = false;
    QAbstractButton *m_toggle;
    QLabel *m_chevron;
    QLabel *m_prompt;
    QWidget *m_system;
    design::ZorvaText *m_systemText;
    design::FlowLayout *m_badges;
};

} // namespace zorva::ui
