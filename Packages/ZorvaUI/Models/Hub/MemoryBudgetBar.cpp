/*
 * Paints a capsule bar with a caption below it, both derived from two byte counts, need and
 * budget. The static functions turn the counts into a fraction, and from that come the percentage,
 * colour and fill width, so bar, caption and spoken value rest on the same ratio. New figures go
 * through describe, which renews the spoken value and the size, and then a repaint.
 */
#include "ZorvaUI/Models/Hub/MemoryBudgetBar.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::ui {

using design::ZorvaColor;

namespace {

QString sizeText(std::int64_t bytes) {
    return formattedByteCount(bytes);
}

QFont captionFont() {
    return design::ZorvaFont::caption();
}

} // namespace

MemoryBudgetBar::MemoryBudgetBar(std::int64_t need, std::int64_t budget, QWidget *parent)
    : QWidget(parent)
    , m_need(need)
    , m_budget(budget) {
    setObjectName(QStringLiteral("memory-budget"));
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(QStringLiteral("Memory need"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    describe();
}

// Unchanged figures return early, which spares a new layout pass and a repaint.
void MemoryBudgetBar::setFigures(std::int64_t need, std::int64_t budget) {
    if (need == m_need && budget == m_budget) {
        return;
    }
    m_need = need;
    m_budget = budget;
    describe();
    update();
}

// The result has no upper limit: a need of 12 against a budget of 8 gives 1.5. A negative need
// gives 0.
double MemoryBudgetBar::fraction(std::int64_t need, std::int64_t budget) {
    if (budget < 1) {
        return 1.0;
    }
    return std::max(0.0, static_cast<double>(need) / static_cast<double>(budget));
}

// A need of 3 against a budget of 8 gives 37.5, shown as 38. The cap also keeps the cast valid: a
// huge need over a budget of 1 byte, times 100, would exceed what 64 bits can hold.
std::int64_t MemoryBudgetBar::percent(std::int64_t need, std::int64_t budget) {
    const double value = std::round(fraction(need, budget) * 100.0);
    // A need many times the budget stays a number.
    return value >= 1e15 ? std::int64_t{1'000'000'000'000'000} : static_cast<std::int64_t>(value);
}

QString MemoryBudgetBar::caption(std::int64_t need, std::int64_t budget) {
    return QStringLiteral("About ") + sizeText(need) + QStringLiteral(" needed of ") +
           sizeText(budget) + QStringLiteral(" usable (") + QString::number(percent(need, budget)) +
           QStringLiteral(" %)");
}

QString MemoryBudgetBar::spokenValue(std::int64_t need, std::int64_t budget) {
    return QStringLiteral("About ") + sizeText(need) + QStringLiteral(" of ") + sizeText(budget) +
           QStringLiteral(" usable, ") + QString::number(percent(need, budget)) +
           QStringLiteral(" percent");
}

// Both limits belong to the milder colour: exactly 0.75 is still success and exactly 1 is still
// warning. A budget below 1 byte counts as 1 and so shows as warning.
design::DynamicColor MemoryBudgetBar::fillColor(double fraction) {
    if (fraction > 1) {
        return ZorvaColor::danger;
    }
    if (fraction > 0.75) {
        return ZorvaColor::warning;
    }
    return ZorvaColor::success;
}

// In a bar 200 wide, 0.5 gives 100, 0.01 gives the minimum of 6 instead of 2, and 1.5 gives 200. A
// width that is negative or not finite counts as 0, so the result can be wider than the bar.
double MemoryBudgetBar::fillWidth(double fraction, double available) {
    const double full = std::isfinite(available) ? std::max(available, 0.0) : 0.0;
    const double width = fraction < 1 ? fraction * full : full;
    return std::max(minimumFill, width);
}

QSize MemoryBudgetBar::sizeHint() const {
    const QFontMetricsF metrics(captionFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(caption(m_need, m_budget)))),
            static_cast<int>(barHeight + spacing + std::ceil(metrics.height()))};
}

// Only the bar's minimum fill sets the least width, so a long caption cannot keep the surrounding
// layout wide.
QSize MemoryBudgetBar::minimumSizeHint() const {
    return {static_cast<int>(minimumFill), sizeHint().height()};
}

void MemoryBudgetBar::changeEvent(QEvent *event) {
    // The size hint is measured from the caption's font, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void MemoryBudgetBar::describe() {
    design::ZorvaAccessible::setValue(this, spokenValue(m_need, m_budget));
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

void MemoryBudgetBar::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QRectF track(0, 0, width(), barHeight);
    design::paintContinuousRect(painter, track, barHeight / 2,
                                ZorvaColor::surfaceSunken.resolve(scheme));
    const double f = fraction(m_need, m_budget);
    // The minimum fill can exceed a very narrow track: at a width of 4, fillWidth returns 6 and
    // this cuts it back to 4.
    const QRectF fill(0, 0, std::min(fillWidth(f, track.width()), track.width()), barHeight);
    design::paintContinuousRect(painter, fill, barHeight / 2, fillColor(f).resolve(scheme));
    painter.setFont(captionFont());
    painter.setPen(ZorvaColor::textSecondary.resolve(scheme));
    const QRectF text(0, barHeight + spacing, width(), height() - barHeight - spacing);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     caption(m_need, m_budget));
}

} // namespace zorva::ui
