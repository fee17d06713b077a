/*
 * Measures, lays out and draws plain text, keeping two results: the natural width of the text and
 * a few layouts by width. Size hints, heightForWidth, shownText and painting draw on these, so a
 * repaint at an unchanged width lays out nothing new. Setters that affect the layout must drop
 * both and notify the parent layout through invalidate, while colour, opacity and alignment only
 * repaint.
 */
#include "ZorvaDesign/Components/ZorvaText.hpp"

#include "ZorvaDesign/Components/TextLines.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {

ZorvaText::ZorvaText(QString text, QFont font, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_color(color) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::element);
    setAccessibleName(m_text);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

void ZorvaText::setText(const QString &text) {
    if (text == m_text) {
        return;
    }
    // One line of the same natural size lays out as before: its layouts need not run again,
    // which would reach every layout up to the window.
    const std::optional<QSize> before = m_maxLines == 1 ? std::optional(sizeHint()) : std::nullopt;
    m_text = text;
    m_natural.reset();
    setAccessibleName(m_text);
    if (before && sizeHint() == *before) {
        // The kept layouts hold the old text and must go even though the size is the same.
        // m_natural stays, as sizeHint has just measured the new text.
        m_laid.clear();
        update();
        return;
    }
    invalidate();
}

void ZorvaText::setTextFont(const QFont &font) {
    m_font = font;
    invalidate();
}

void ZorvaText::setColor(DynamicColor color) {
    m_color = color;
    update();
}

void ZorvaText::setOpacity(double opacity) {
    m_opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    update();
}

void ZorvaText::setMaxLines(int lines) {
    // Negative counts become 0, which means no limit.
    m_maxLines = std::max(0, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
    invalidate();
}

void ZorvaText::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void ZorvaText::setMinimumScale(double scale) {
    m_minimumScale = std::isfinite(scale) ? std::clamp(scale, 0.1, 1.0) : 1.0;
    invalidate();
}

void ZorvaText::invalidate() {
    m_laid.clear();
    m_natural.reset();
    updateGeometry();
    update();
}

// The reference points into m_laid, so use it before another width is laid out or the text
// changes.
const TextLines &ZorvaText::layout(double width) const {
    if (const TextLines *kept = m_laid.find(width)) {
        return *kept;
    }
    return m_laid.insert(width, layOutText(m_text, m_font, width, m_maxLines, m_minimumScale,
                                           m_maxLines == 1 ? std::nullopt : natural().oneLineFrom));
}

QString ZorvaText::shownText(int width) const {
    return layout(width).lines.join(QLatin1Char('\n'));
}

const ZorvaText::Natural &ZorvaText::natural() const {
    if (m_natural) {
        return *m_natural;
    }
    const TextMeasure measure = measureText(m_text, m_font);
    return m_natural.emplace(Natural{measure.widest, measure.oneLineFrom});
}

QSize ZorvaText::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    const double widest = natural().widest;
    // Rounded up with one to spare: a widest line of 120.3 asks for 122. Very long text stops at
    // 16000.
    const double width = std::min(std::ceil(widest) + 1, 16000.0);
    if (m_maxLines == 1) {
        // Needs font metrics only, so setText can compare sizes without laying out.
        return {static_cast<int>(width), static_cast<int>(std::ceil(metrics.height()))};
    }
    return {static_cast<int>(width), heightForWidth(static_cast<int>(width))};
}

QSize ZorvaText::minimumSizeHint() const {
    const QFontMetricsF metrics(m_font);
    // One line can shrink until just the ellipsis fits; wrapping text sets no minimum width.
    return {m_maxLines == 1
                ? static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…"))))
                : 0,
            static_cast<int>(std::ceil(metrics.height()))};
}

int ZorvaText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(layout(width).height));
}

void ZorvaText::paintEvent(QPaintEvent * /*event*/) {
    const TextLines &laid = layout(width());
    QPainter painter(this);
    drawTextLines(painter, laid, size(), m_maxLines, m_alignment,
                  m_color.resolve(ZorvaAppearance::of(this).colorScheme(), m_opacity));
}

} // namespace zorva::design
