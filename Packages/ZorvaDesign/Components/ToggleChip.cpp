/*
 * Sizes and paints a compact button that stays on or off. The base class keeps the text and the
 * checked and pressed states; painting reads them afresh each time and resolves the colours for
 * the current scheme. One outline serves the fill, the border and the focus ring, so the three
 * line up.
 */
#include "ZorvaDesign/Components/ToggleChip.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

constexpr double toggleChipPadding = ZorvaSpace::s10;
constexpr double toggleChipHeight = 26;

} // namespace

ToggleChip::ToggleChip(const QString &text, QFont font, QWidget *parent)
    : QAbstractButton(parent)
    , m_font(std::move(font)) {
    setText(text);
    setAccessibleName(text);
    // Without this a click wouldn't change isChecked(), which picks the colours in paintEvent().
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The height grows with the font once text plus 8 exceeds the minimum of 26: a font 17 high gives
// 26, one 20 high gives 28.
QSize ToggleChip::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * toggleChipPadding)),
            std::max(static_cast<int>(std::ceil(toggleChipHeight)),
                     static_cast<int>(std::ceil(metrics.height() + 8)))};
}

void ToggleChip::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    // The border is 1 wide and centred on its path; half a point inwards keeps its outer half from
    // being clipped at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(bounds, ZorvaRadius::sm);
    painter.fillPath(
        shape, (isChecked() ? ZorvaColor::accentSoft : ZorvaColor::surfaceRaised).resolve(scheme));
    painter.setPen(
        QPen((isChecked() ? ZorvaColor::violet : ZorvaColor::stroke).resolve(scheme), 1));
    painter.drawPath(shape);
    painter.setFont(m_font);
    painter.setPen((isChecked() ? ZorvaColor::violet : ZorvaColor::textPrimary).resolve(scheme));
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
    // The ring is painted last and at full opacity, so neither the fill nor the dimmed state
    // weakens it.
    painter.setOpacity(1.0);
    FocusRing::paint(painter, *this, shape);
}

void ToggleChip::focusInEvent(QFocusEvent *event) {
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
