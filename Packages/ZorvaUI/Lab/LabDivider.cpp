/*
 * Paints a one-pixel-high horizontal rule that expands in width, hidden from accessibility and out
 * of the focus order.
 */
#include "ZorvaUI/Lab/LabDivider.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

namespace zorva::ui {

LabDivider::LabDivider(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
    setFocusPolicy(Qt::NoFocus);
}

// The stroke colour is resolved at every paint from the widget's current appearance, so no colour
// is stored here that could go stale.
void LabDivider::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), design::ZorvaColor::stroke.resolve(
                                 design::ZorvaAppearance::of(this).colorScheme()));
}

} // namespace zorva::ui
