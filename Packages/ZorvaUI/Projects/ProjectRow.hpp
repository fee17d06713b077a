#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;

namespace zorva::ui {

// One row of the projects screens: a clickable surface holding a layout of its own (the
// children let the mouse through), with the row's actions in a context menu (right click, the
// Menu key), where a touch screen would swipe.
class ProjectRow final : public QAbstractButton {
    Q_OBJECT

public:
    struct Action {
        QString title;
        // Drawn as a destructive action.
        bool destructive = false;
        std::function<void()> run;
    };

    explicit ProjectRow(QWidget *parent = nullptr);

    void setActions(std::vector<Action> actions);
    [[nodiscard]] const std::vector<Action> &actions() const noexcept { return m_actions; }
    // The row's context menu, or null without actions.
    [[nodiscard]] std::unique_ptr<QMenu> contextMenu();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void showMenu(const QPoint &at);

    std::vector<Action> m_actions;
};

} // namespace zorva::ui
