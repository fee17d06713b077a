/*
 * Works out how much of its screen a widget can fill and caps its minimum size to that.
 */
#include "ZorvaUI/Shell/ScreenFit.hpp"

#include <QScreen>
#include <QWidget>

namespace zorva::ui {

QSize roomOnScreen(const QWidget &widget) {
    const QScreen *screen = widget.screen();
    if (screen == nullptr) {
        return {};
    }
    const QWidget &window = *widget.window();
    const QSize around = window.frameGeometry().size() - widget.size();
    // The floor of 1 by 1 keeps a crowded screen from giving an empty size, which
    // fitMinimumToScreen() takes to mean no screen.
    return (screen->availableGeometry().size() - around).expandedTo(QSize(1, 1));
}

void fitMinimumToScreen(QWidget &widget, QSize wanted) {
    const QSize room = roomOnScreen(widget);
    widget.setMinimumSize(room.isEmpty() ? wanted : wanted.boundedTo(room));
}

} // namespace zorva::ui
