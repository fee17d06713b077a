#pragma once

#include "ZorvaUI/App/AppTab.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QButtonGroup;

namespace zorva::ui {

// One tab of the sidebar: its symbol and title on a tinted rounded rectangle when selected.
// Checkable; the accessibility tree shows it as a selectable element, selected when checked.
class SidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    SidebarRow(AppTab tab, QWidget *parent = nullptr);

    [[nodiscard]] AppTab tab() const { return m_tab; }
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    AppTab m_tab;
};

// The tab list beside the screen: 196 wide, a row per tab in order, on a semi-opaque surface
// with a hairline along its trailing edge. The rows are exclusive; choosing one reports it.
class MacSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 196;

    explicit MacSidebar(AppTab selection, QWidget *parent = nullptr);

    [[nodiscard]] AppTab selection() const { return m_selection; }
    void setSelection(AppTab tab);
    [[nodiscard]] SidebarRow *row(AppTab tab) const;

Q_SIGNALS:
    // The user chose a row.
    void selected(AppTab tab);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppTab m_selection;
    QButtonGroup *m_group;
    std::vector<SidebarRow *> m_rows;
};

} // namespace zorva::ui
