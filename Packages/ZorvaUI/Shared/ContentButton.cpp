#include "ZorvaUI/Shared/ContentButton.hpp"

#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace zorva::ui {

ContentButton::ContentButton(QWidget *parent)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ContentButton::sizeHint() const {
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize ContentButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

bool ContentButton::hasHeightForWidth() const {
    return layout() && layout()->hasHeightForWidth();
}

int ContentButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void ContentButton::paintEvent(QPaintEvent *) {
    if (hasFocus()) {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace zorva::ui
