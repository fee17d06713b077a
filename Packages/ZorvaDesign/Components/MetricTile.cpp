/*
 * Draws a label row over a value row and animates the change from one value to the next. A new
 * value enters through setValue, which keeps the old one, refreshes the accessible text and then
 * either jumps to the end state or starts an animation that moves m_roll from 0 to 1. Painting
 * reads m_roll to place and fade the two values, and 1 means at rest. sizeHint and paintEvent
 * measure with the same fonts and gaps, so a change to one must be matched in the other.
 */
#include "ZorvaDesign/Components/MetricTile.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

constexpr double rowSpacing = ZorvaSpace::xs;
constexpr double unitSpacing = 3;

// Turns line breaks into spaces, so that measuring, eliding and drawing all deal with one line.
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

MetricTile::MetricTile(const QString &label, std::optional<QString> value,
                       std::optional<QString> unit, std::optional<QString> symbol, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_value(std::move(value))
    , m_unit(std::move(unit))
    , m_symbol(std::move(symbol)) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::element);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refreshAccessibility();
}

QString MetricTile::shownValue() const {
    return m_value ? *m_value : QStringLiteral("—");
}

// Joins value and unit with a space, so "12" with the unit "ms" reads "12 ms". Without a value the
// unit is dropped too, and words replace the dash that the tile shows.
QString MetricTile::spokenValue() const {
    if (!m_value) {
        return tr("not available");
    }
    return m_unit ? *m_value + QLatin1Char(' ') + *m_unit : *m_value;
}

void MetricTile::refreshAccessibility() {
    setAccessibleName(m_label);
    ZorvaAccessible::setValue(this, spokenValue());
}

// The pointer is not cleared when a roll ends, so only the animation's state tells whether one is
// under way.
bool MetricTile::isRolling() const {
    return m_animation != nullptr && m_animation->state() == QAbstractAnimation::Running;
}

void MetricTile::setValue(std::optional<QString> value) {
    // Setting an equal value does nothing: it neither restarts a roll nor announces a change.
    if (value == m_value) {
        return;
    }
    // Must be saved before m_value is overwritten, since paintEvent draws it on its way out.
    m_previous = m_value;
    m_value = std::move(value);
    refreshAccessibility();
    if (QAccessible::isActive()) {
        // Sent after the refresh above, so that a client reading the tile in answer to the event
        // finds the new value.
        QAccessibleValueChangeEvent event(this, spokenValue());
        QAccessible::updateAccessibility(&event);
    }
    const std::optional<MotionPreset> transaction = ZorvaMotion::currentTransaction();
    if (!transaction) {
        // A roll still under way has to stop first, or its next tick would overwrite the m_roll
        // set below.
        if (m_animation != nullptr) {
            m_animation->stop();
        }
        m_roll = 1.0;
        updateGeometry();
        update();
        return;
    }
    // Removing the earlier animation leaves the new one as the sole writer of m_roll. Deleting
    // null is harmless on the first roll.
    delete m_animation;
    m_animation = new MotionAnimation(*transaction, this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_roll = v.toDouble();
        update();
    });
    // Reset before the start, so that a paint ahead of the first tick shows the old value still in
    // place, and so that this line cannot overwrite a value the start itself reports.
    m_roll = 0.0;
    m_animation->start();
    updateGeometry();
}

QSize MetricTile::sizeHint() const {
    const QFontMetricsF label(ZorvaFont::micro());
    const QFontMetricsF figure(ZorvaFont::metricSmall());
    // The 4 is the gap paintEvent leaves between symbol and label.
    double width = label.horizontalAdvance(oneLine(m_label)) + (m_symbol ? symbolSide + 4 : 0);
    double valueWidth = figure.horizontalAdvance(oneLine(shownValue()));
    if (showsUnit()) {
        valueWidth += unitSpacing + label.horizontalAdvance(oneLine(*m_unit));
    }
    // The wider of the two rows decides. The cap keeps the hint bounded however long the text is.
    width = std::min(std::max(width, valueWidth), 16000.0);
    const double height = std::max(label.height(), symbolSide) + rowSpacing + figure.height();
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// The width may fall far below the hint because paintEvent shrinks and elides the text; the height
// has no such give and stays at the hint's.
QSize MetricTile::minimumSizeHint() const {
    return {24, sizeHint().height()};
}

void MetricTile::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    const double w = width();
    const QFont labelFont = ZorvaFont::micro();
    const QFontMetricsF label(labelFont);
    const QColor tertiary = ZorvaColor::textTertiary.resolve(scheme);
    const double labelHeight = std::max(label.height(), symbolSide);
    double x = 0;
    if (m_symbol) {
        painter.drawPixmap(QPointF(0, (labelHeight - symbolSide) / 2),
                           ZorvaSymbols::pixmap(*m_symbol, symbolSide, tertiary,
                                                painter.device()->devicePixelRatioF()));
        x = symbolSide + 4;
    }
    painter.setFont(labelFont);
    painter.setPen(tertiary);
    painter.drawText(QRectF(x, 0, std::max(0.0, w - x), labelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     label.elidedText(oneLine(m_label), Qt::ElideRight, std::max(0.0, w - x)));

    // The value row shrinks down to 0.7 of its size before it elides.
    QFont figureFont = ZorvaFont::metricSmall();
    QFont unitFont = labelFont;
    // Takes the fonts as parameters and measures the whole row, unit included, so that one scale
    // can fit both texts.
    const auto rowWidth = [&](const QFont &f, const QFont &u) {
        double width = QFontMetricsF(f).horizontalAdvance(oneLine(shownValue()));
        if (showsUnit()) {
            width += unitSpacing + QFontMetricsF(u).horizontalAdvance(oneLine(*m_unit));
        }
        return width;
    };
    const double natural = rowWidth(figureFont, unitFont);
    if (natural > w && natural > 0) {
        // With 80 available and a natural width of 100 the scale is 0.8 and the row fits. With a
        // natural width of 200 it would be 0.4, so 0.7 applies and eliding takes care of the rest.
        const double scale = std::max(minimumScale, w / natural);
        figureFont.setPointSizeF(figureFont.pointSizeF() * scale);
        unitFont.setPointSizeF(unitFont.pointSizeF() * scale);
    }
    // Measured after the scaling, so that the baseline and the elision match the font that is
    // drawn.
    const QFontMetricsF figure(figureFont);
    const double top = labelHeight + rowSpacing;
    const double baseline = top + figure.ascent();
    const QString valueText =
        figure.elidedText(oneLine(shownValue()), Qt::ElideRight, std::max(0.0, w));
    const QColor valueColor = m_value ? ZorvaColor::textPrimary.resolve(scheme) : tertiary;
    // The clip confines the roll to the value row, cutting off text that slides past its top or
    // bottom. The restore below lifts it again before the unit is drawn.
    painter.save();
    painter.setClipRect(QRectF(0, top, w, figure.height()));
    painter.setFont(figureFont);
    if (m_roll < 1.0) {
        // Counting up: the old value leaves upwards as the new one rises into place.
        const double shift = figure.height() * (1.0 - m_roll);
        // With a row height of 20 and m_roll at 0.25, the old value stands 5 above the baseline at
        // 75% opacity and the new one 15 below it at 25%. If there was no old value, only the new
        // one moves.
        if (m_previous) {
            QColor old = ZorvaColor::textPrimary.resolve(scheme);
            old.setAlphaF(static_cast<float>(std::clamp(1.0 - m_roll, 0.0, 1.0)));
            painter.setPen(old);
            painter.drawText(QPointF(0, baseline - figure.height() * m_roll), oneLine(*m_previous));
        }
        QColor incoming = valueColor;
        incoming.setAlphaF(static_cast<float>(std::clamp(m_roll, 0.0, 1.0)));
        painter.setPen(incoming);
        painter.drawText(QPointF(0, baseline + shift), valueText);
    } else {
        painter.setPen(valueColor);
        painter.drawText(QPointF(0, baseline), valueText);
    }
    painter.restore();
    if (showsUnit()) {
        // The unit does not roll; it stands where the new value ends, measured as elided. Limiting
        // the start to the width keeps the space left for the unit from going negative.
        const double after = std::min(w, figure.horizontalAdvance(valueText) + unitSpacing);
        const QFontMetricsF unit(unitFont);
        painter.setFont(unitFont);
        painter.setPen(tertiary);
        painter.drawText(QPointF(after, baseline), unit.elidedText(oneLine(*m_unit), Qt::ElideRight,
                                                                   std::max(0.0, w - after)));
    }
}

} // namespace zorva::design
