/*
 * Builds a sheet's title bar and paints its divider and page background. Colours are kept as
 * dynamic values and resolved against the widget's current scheme at each paint, so a repaint
 * after a scheme change needs no stored state to be updated.
 */
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace zorva::ui {
namespace {

using design::ZorvaAppearance;
using design::ZorvaColor;

design::ColorScheme schemeOf(const QWidget &widget) {
    return ZorvaAppearance::of(&widget).colorScheme();
}

} // namespace

SheetBar::SheetBar(const QString &title, QAbstractButton *leading, QAbstractButton *trailing,
                   QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this)) {
    m_title->setObjectName(QStringLiteral("sheet-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(design::ZorvaFont::headline());
    m_title->setAlignment(Qt::AlignCenter);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::sm, design::ZorvaSpace::xs));
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    // `leading` is used unchecked and must not be null, while `trailing` may be. The bar becomes
    // the parent of both buttons and so deletes them with itself.
    leading->setParent(this);
    layout->addWidget(leading);
    layout->addWidget(m_title, 1);
    if (trailing) {
        trailing->setParent(this);
        layout->addWidget(trailing);
    }
    // The title stays centred: both sides take the wider button's room.
    const int side =
        std::max(leading->sizeHint().width(), trailing ? trailing->sizeHint().width() : 0);
    // Buttons 70 and 90 wide both get a minimum of 90. With no trailing button, the leading one's
    // own 70 is reserved as blank space opposite it.
    leading->setMinimumWidth(side);
    if (trailing) {
        trailing->setMinimumWidth(side);
    } else {
        layout->addSpacing(side);
    }
}

Divider::Divider(design::DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(color) {
    // One pixel high at any width: the layout may stretch it sideways only.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), m_color.resolve(schemeOf(*this)));
}

// Paints directly on the widget, so it has to be called from that widget's `paintEvent`.
void paintPage(QWidget &widget, const design::DynamicColor &color) {
    QPainter painter(&widget);
    painter.fillRect(widget.rect(), color.resolve(schemeOf(widget)));
}

void dismissSheet(QWidget &content) {
    content.window()->close();
}

} // namespace zorva::ui
