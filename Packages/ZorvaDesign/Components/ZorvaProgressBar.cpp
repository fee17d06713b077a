/*
 * Shows a fraction as a filled bar and as a spoken percentage. The fraction is stored as given,
 * and fillWidth and percent each bring it into range, so out-of-range or NaN input is handled
 * where it is used. A new fraction updates the accessible value, then tells active clients, then
 * repaints.
 */
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAccessible>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {

ZorvaProgressBar::ZorvaProgressBar(double fraction, QWidget *parent)
    : QWidget(parent)
    , m_fraction(fraction) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::progress);
    setAccessibleName(tr("Progress"));
    ZorvaAccessible::setValue(this, spokenValue());
    setFixedHeight(static_cast<int>(barHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ZorvaProgressBar::setFraction(double fraction) {
    m_fraction = fraction;
    // Set before the event goes out, so a client that asks back on hearing it reads the new value.
    ZorvaAccessible::setValue(this, spokenValue());
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, spokenValue());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

// Of 200 points, 0.5 fills 100, while 0.01 would fill 2 and is raised to 6. NaN fails both
// comparisons and ends as the stub.
double ZorvaProgressBar::fillWidth(double fraction, double available) {
    const double full = std::isfinite(available) ? std::max(available, 0.0) : 0.0;
    double w = 0;
    if (fraction >= 1) {
        w = full;
    } else if (fraction >= 0) {
        w = fraction * full;
    }
    return std::max(barHeight, w);
}

int ZorvaProgressBar::percent(double fraction) {
    // The negated test catches NaN as well as negatives; fraction < 0 would let NaN through to the
    // rounding.
    if (!(fraction >= 0)) {
        return 0;
    }
    return static_cast<int>(std::lround(std::min(fraction, 1.0) * 100.0));
}

QString ZorvaProgressBar::spokenValue() const {
    return tr("%1 percent").arg(percent(m_fraction));
}

void ZorvaProgressBar::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    const QRectF track(0, 0, width(), barHeight);
    paintContinuousRect(painter, track, barHeight / 2, ZorvaColor::surfaceSunken.resolve(scheme));
    // The stub can be wider than a very narrow bar, so it is cut to the track: 4 points wide, not
    // 6.
    const QRectF fill(0, 0, std::min(fillWidth(m_fraction, width()), track.width()), barHeight);
    // The gradient is built from the track, not the fill, so its colours don't shift as the fill
    // grows.
    paintContinuousRect(painter, fill, barHeight / 2,
                        QBrush(ZorvaColor::signatureHorizontal(track, scheme)));
}

} // namespace zorva::design
