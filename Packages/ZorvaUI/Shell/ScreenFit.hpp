#pragma once

#include <QSize>

class QWidget;

namespace zorva::ui {

// The room the widget can take on the screen its window is on: the screen's available area
// less what the window puts around the widget (its frame, once the window system has framed
// it, a menu bar, a toolbar). Empty without a screen.
[[nodiscard]] QSize roomOnScreen(const QWidget &widget);

// Sets the widget's minimum size to `wanted`, made smaller where the room on its screen is
// smaller: a window never asks for more than the screen it opens on can give.
void fitMinimumToScreen(QWidget &widget, QSize wanted);

} // namespace zorva::ui
