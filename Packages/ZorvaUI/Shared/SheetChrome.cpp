#include "ZorvaUI/Shared/SheetChrome.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaAppearance;
using design::ZorvaColor;

constexpr int hitHeight = 44;
constexpr double inset = design::ZorvaSpace::s6; // room for the focus ring around the label
constexpr double symbolSide = 15;
constexpr double symbolGap = 5;
constexpr double chipPadding = design::ZorvaSpace::s10;
constexpr double chipHeight = 26;

design::ColorScheme schemeOf(const QWidget &widget) {
    return ZorvaAppearance::of(&widget).colorScheme();
}

int ceilInt(double value) {
    return static_cast<int>(std::ceil(value));
}

} // namespace

SheetButton::SheetButton(const QString &text, std::optional<QString> symbol, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol)) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SheetButton::sizeHint() const {
    const QFontMetricsF metrics(design::ZorvaFont::body());
    double width = metrics.horizontalAdvance(text()) + 2 * inset;
    if (m_symbol) {
        width += symbolSide + symbolGap;
    }
    return {ceilInt(width), std::max(hitHeight, ceilInt(metrics.height()))};
}

void SheetButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.6 : 1.0));
    const QColor color = ZorvaColor::violet.resolve(schemeOf(*this));
    double x = inset;
    if (m_symbol) {
        painter.drawPixmap(
            QPointF(x, (height() - symbolSide) / 2),
            design::ZorvaSymbols::pixmap(*m_symbol, symbolSide, color, devicePixelRatioF()));
        x += symbolSide + symbolGap;
    }
    const QFont font = design::ZorvaFont::body();
    painter.setFont(font);
    painter.setPen(color);
    const QRectF label(x, 0, std::max(0.0, width() - x - inset), height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, label.width()));
    painter.setOpacity(1.0);
    design::FocusRing::paint(painter, *this,
                             design::continuousRoundedRect(QRectF(rect()).adjusted(1, 6, -1, -6),
                                                           design::ZorvaRadius::sm));
}

void SheetButton::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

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
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), m_color.resolve(schemeOf(*this)));
}

ToggleChip::ToggleChip(const QString &text, QFont font, QWidget *parent)
    : QAbstractButton(parent)
    , m_font(std::move(font)) {
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleChip::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    return {ceilInt(metrics.horizontalAdvance(text()) + 2 * chipPadding),
            std::max(ceilInt(chipHeight), ceilInt(metrics.height() + 8))};
}

void ToggleChip::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = schemeOf(*this);
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = design::continuousRoundedRect(bounds, design::ZorvaRadius::sm);
    painter.fillPath(
        shape, (isChecked() ? ZorvaColor::accentSoft : ZorvaColor::surfaceRaised).resolve(scheme));
    painter.setPen(
        QPen((isChecked() ? ZorvaColor::violet : ZorvaColor::stroke).resolve(scheme), 1));
    painter.drawPath(shape);
    painter.setFont(m_font);
    painter.setPen((isChecked() ? ZorvaColor::violet : ZorvaColor::textPrimary).resolve(scheme));
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
    painter.setOpacity(1.0);
    design::FocusRing::paint(painter, *this, shape);
}

void ToggleChip::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

void paintPage(QWidget &widget, const design::DynamicColor &color) {
    QPainter painter(&widget);
    painter.fillRect(widget.rect(), color.resolve(schemeOf(widget)));
}

void dismissSheet(QWidget &content) {
    content.window()->close();
}

} // namespace zorva::ui
