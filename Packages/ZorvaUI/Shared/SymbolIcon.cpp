/*
 * Makes a size-16 icon from a symbol name and puts it on a button, at the button's pixel ratio
 * when called.
 */
#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>

namespace zorva::ui {

void setSymbolIcon(QAbstractButton &button, const QString &symbol) {
    button.setIcon(design::ZorvaSymbols::icon(symbol, 16, design::ZorvaColor::textPrimary,
                                              button.devicePixelRatioF()));
}

} // namespace zorva::ui
