/*
 * Fills a widget of fixed height 1 with the stroke colour, across whatever width the layout gives
 * it. The colour is resolved at each paint from the widget's current appearance, so none is stored
 * that could go stale.
 */
#include "ZorvaUI/Shared/LabDivider.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

namespace zorva::ui {

LabDivider::LabDivider(QWidget *parent)
    : QWidget(parent) {
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LabDivider::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), design::ZorvaColor::stroke.resolve(
                                 design::ZorvaAppearance::of(this).colorScheme()));
}

} // namespace zorva::ui
