/*
 * Draws a ring and a percentage from one stored fraction. The static helpers derive the figure,
 * arc length and colour from it, each passing it through finite() or through another that does, so
 * a NaN or infinity shows as 0. setFraction() is the one way in after construction and refreshes
 * the accessible value, the size and the picture together.
 */
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

using design::ZorvaColor;

namespace {

double finite(double fraction) {
    return std::isfinite(fraction) ? fraction : 0.0;
}

} // namespace

ContextMeter::ContextMeter(double fraction, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("composer-context"));
    // The micro style with digits of one advance, so the width holds while the figure moves.
    setFont(design::ZorvaFont::make({design::ZorvaFont::TextStyle::caption2,
                                     design::ZorvaFont::Design::standard, QFont::Medium, true}));
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(tr("Context window"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // NaN equals nothing, so the first setFraction() gets past its equality check even for 0 and
    // sets the accessible value.
    m_fraction = std::nan("");
    setFraction(fraction);
}

long ContextMeter::percent(double fraction) {
    // std::lround rounds halves away from zero.
    return std::lround(finite(fraction) * 100);
}

// At 0 a stub of 0.02, or 7.2 degrees, stays visible; at 1.3 the ring is just full while the text
// says 130%.
double ContextMeter::shownShare(double fraction) {
    return std::clamp(finite(fraction), minimumShare, 1.0);
}

// Compares the fraction itself and not the rounded figure: 0.704 reads 70% but is already amber,
// while exactly 0.7 is still cyan.
design::DynamicColor ContextMeter::color(double fraction) {
    const double value = finite(fraction);
    if (value > 0.9) {
        return ZorvaColor::danger;
    }
    if (value > 0.7) {
        return ZorvaColor::warning;
    }
    return ZorvaColor::cyan;
}

QString ContextMeter::text(double fraction) {
    return tr("%1%").arg(percent(fraction));
}

void ContextMeter::setFraction(double fraction) {
    if (fraction == m_fraction) {
        return;
    }
    m_fraction = fraction;
    design::ZorvaAccessible::setValue(
        this, tr("About %1 percent used, estimated").arg(percent(fraction)));
    updateGeometry();
    update();
}

QSize ContextMeter::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double width = ringSide + spacing + metrics.horizontalAdvance(text(m_fraction));
    return {static_cast<int>(std::ceil(width)),
            static_cast<int>(std::ceil(std::max(ringSide, metrics.height())))};
}

void ContextMeter::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const double middle = height() / 2.0;
    // The pen straddles the outline, so the circle is inset by half its width: an 11.5 wide circle
    // with a 2.5 pen fills exactly 14.
    const QRectF circle(lineWidth / 2, middle - ringSide / 2 + lineWidth / 2, ringSide - lineWidth,
                        ringSide - lineWidth);
    QPen track(ZorvaColor::stroke.resolve(scheme), lineWidth);
    track.setCapStyle(Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);
    QPen arc(color(m_fraction).resolve(scheme), lineWidth);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // From the top, clockwise; Qt's angles run counter-clockwise in sixteenths of a degree.
    const int span = static_cast<int>(std::lround(-shownShare(m_fraction) * 360 * 16));
    painter.drawArc(circle, 90 * 16, span);

    painter.setPen(ZorvaColor::textTertiary.resolve(scheme));
    painter.drawText(QRectF(ringSide + spacing, 0, width() - ringSide - spacing, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text(m_fraction));
}

} // namespace zorva::ui
