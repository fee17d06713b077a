#pragma once

#include <QString>

class QAbstractButton;

namespace zorva::ui {

// Gives the button the symbol as its icon, tinted in the primary text colour of the scheme shown.
void setSymbolIcon(QAbstractButton &button, const QString &symbol);

} // namespace zorva::ui
