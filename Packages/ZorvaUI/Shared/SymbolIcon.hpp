#pragma once

#include <QString>

class QAbstractButton;

namespace zorva::ui {

// Gives the button the symbol as its icon, tinted in the primary text colour of its scheme, and
// tints it again whenever the button's palette changes (a scheme installed or switched later).
void setSymbolIcon(QAbstractButton &button, const QString &symbol);

} // namespace zorva::ui
