/*
 * Sets up a symbol button with a round shape, fixing at construction whether it has an accent
 * disc.
 */
#include "ZorvaDesign/Components/IconButton.hpp"

#include <utility>

namespace zorva::design {

IconButton::IconButton(QString symbol, const QString &label, DynamicColor tint, bool filled,
                       QWidget *parent)
    : SymbolButton(std::move(symbol), label, symbolSide, filled ? ZorvaColor::onAccent : tint,
                   parent)
    , m_tint(tint)
    , m_filled(filled) {
    setRound(circleSide);
    if (filled) {
        setDisc(circleSide, ZorvaColor::accentFill);
    }
}

void IconButton::setTint(DynamicColor tint) {
    m_tint = tint;
    // A filled button keeps its onAccent symbol; the new tint is stored but not drawn.
    if (!m_filled) {
        setColor(tint);
    }
}

} // namespace zorva::design
