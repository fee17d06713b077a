/*
 * Paints the two button looks purely from a ButtonConfiguration, without touching a widget.
 * Opacity and, for the primary, scale are interpolated from the pressed amount, then the shape is
 * filled and the label drawn over it. Each paint saves and restores the painter, so the caller can
 * go on drawing with its own settings.
 */
#include "ZorvaDesign/Components/ZorvaButtonStyle.hpp"

#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace zorva::design {
namespace {

// Gives from at 0 and to at 1; t isn't clamped, so callers keep it in that range.
double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

// Centres the label on one line between the side paddings and elides what doesn't fit; a rectangle
// narrower than both paddings counts as width 0.
void paintLabel(QPainter &painter, const QRectF &rect, double padding, const QString &label,
                const QFont &font, const QColor &color) {
    painter.setFont(font);
    painter.setPen(color);
    const QRectF inner = rect.adjusted(padding, 0, -padding, 0);
    const QString shown =
        QFontMetricsF(font).elidedText(QString(label).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                       Qt::ElideRight, std::max(0.0, inner.width()));
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace

QFont ZorvaPrimaryButtonStyle::font() const {
    return ZorvaFont::bodyEmphasis();
}

double ZorvaPrimaryButtonStyle::opacity(const ButtonConfiguration &c) const {
    // Half pressed gives 0.91. A disabled button stays at 0.4 whatever the pressed amount.
    return c.enabled ? lerp(1.0, 0.82, c.pressed) : 0.4;
}

double ZorvaPrimaryButtonStyle::scale(const ButtonConfiguration &c) const {
    return lerp(1.0, 0.985, c.pressed);
}

void ZorvaPrimaryButtonStyle::paint(QPainter &painter, const ButtonConfiguration &c) const {
    painter.save();
    painter.setOpacity(opacity(c));
    const QPointF centre = c.rect.center();
    // Moving the centre to the origin and back makes the button shrink about its middle; scaling
    // alone would also pull it towards the origin. Fully pressed, a 200-point button is 197 wide,
    // drawn in by 1.5 on each side.
    painter.translate(centre);
    painter.scale(scale(c), scale(c));
    painter.translate(-centre);
    const DynamicColor &fill = destructive ? ZorvaColor::dangerFill : ZorvaColor::accentFill;
    paintContinuousRect(painter, c.rect, radius, fill.resolve(c.scheme));
    paintLabel(painter, c.rect, sidePadding, c.label, font(),
               ZorvaColor::onAccent.resolve(c.scheme));
    painter.restore();
}

QFont ZorvaSecondaryButtonStyle::font() const {
    return compact ? ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold)
                   : ZorvaFont::bodyEmphasis();
}

double ZorvaSecondaryButtonStyle::opacity(const ButtonConfiguration &c) const {
    // The secondary has no scaling, so the press shows by a deeper fade: 0.85 halfway, 0.7 when
    // fully down.
    return c.enabled ? lerp(1.0, 0.7, c.pressed) : 0.4;
}

void ZorvaSecondaryButtonStyle::paint(QPainter &painter, const ButtonConfiguration &c) const {
    painter.save();
    painter.setOpacity(opacity(c));
    paintContinuousRect(painter, c.rect, radius, ZorvaColor::surfaceRaised.resolve(c.scheme),
                        ZorvaColor::stroke.resolve(c.scheme));
    paintLabel(painter, c.rect, sidePadding(), c.label, font(),
               ZorvaColor::textPrimary.resolve(c.scheme));
    painter.restore();
}

} // namespace zorva::design
