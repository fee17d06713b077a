/*
 * Takes its size from the layout of the widgets inside it, not from a button's text or icon, and
 * falls back to the base class while it has no layout.
 */
#include "ZorvaUI/Shared/ContentButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QFocusEvent>
#include <QLayout>

namespace zorva::ui {

ContentButton::ContentButton(QWidget *parent)
    : QAbstractButton(parent) {
    // Tab reaches the button, but a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ContentButton::sizeHint() const {
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize ContentButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

// A parent layout asks heightForWidth() only when this is true, so wrapped contents get their full
// height.
bool ContentButton::hasHeightForWidth() const {
    return layout() && layout()->hasHeightForWidth();
}

int ContentButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void ContentButton::paintEvent(QPaintEvent *) {
    design::FocusRing::paintAround(*this, design::ZorvaRadius::sm);
}

void ContentButton::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
