#pragma once

#include "ZorvaPersistence/Messages/BranchPosition.hpp"

#include <QWidget>

#include <functional>

namespace zorva::design {
class SymbolButton;
} // namespace zorva::design

namespace zorva::ui {

// The version control under a message with several versions: previous, "n / count", next. It
// never moves itself: `move` gets -1 or +1 and the caller builds a new switcher (or calls
// setPosition) with the new index.
class BranchSwitcher final : public QWidget {
    Q_OBJECT

public:
    BranchSwitcher(persistence::BranchPosition position, std::function<void(int step)> move,
                   QWidget *parent = nullptr);

    void setPosition(persistence::BranchPosition position);
    [[nodiscard]] const persistence::BranchPosition &position() const { return m_position; }

    // "{n} / {count}".
    [[nodiscard]] static QString label(const persistence::BranchPosition &position);
    [[nodiscard]] design::SymbolButton *previousButton() const { return m_previous; }
    [[nodiscard]] design::SymbolButton *nextButton() const { return m_next; }
    [[nodiscard]] QWidget *positionLabel() const { return m_label; }

private:
    persistence::BranchPosition m_position;
    std::function<void(int)> m_move;
    design::SymbolButton *m_previous;
    QWidget *m_label;
    design::SymbolButton *m_next;
};

} // namespace zorva::ui
