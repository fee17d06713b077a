/*
 * Measures and paints a one-line capsule label, as a widget or straight into a rectangle that the
 * caller gives. The static measure and paint hold the whole layout, and the widget only feeds them
 * its text, symbol and tone. The two must add up the same paddings and symbol advance, or a badge
 * at its ideal size would elide its own text.
 */
#include "ZorvaDesign/Components/ZorvaBadge.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zorva::design {
namespace {

constexpr double badgeSidePadding = ZorvaSpace::sm;
constexpr double badgeVerticalPadding = ZorvaSpace::xs;
constexpr double badgeSpacing = ZorvaSpace::xs;
// A badge never grows past this; longer texts are elided.
constexpr double widest = 360;

// Line breaks become spaces in both measuring and painting, so the width measured is that of the
// line drawn.
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

ZorvaBadge::ToneStyle ZorvaBadge::style(Tone tone) {
    switch (tone) {
    case Tone::neutral:
        return {ZorvaColor::textSecondary, ZorvaColor::surfaceRaised};
    case Tone::accent:
        return {ZorvaColor::violet, ZorvaColor::accentSoft};
    case Tone::success:
        return {ZorvaColor::success, ZorvaColor::successSoft};
    case Tone::warning:
        return {ZorvaColor::warning, ZorvaColor::warningSoft};
    case Tone::danger:
        return {ZorvaColor::danger, ZorvaColor::dangerSoft};
    case Tone::cyan:
        return {ZorvaColor::cyan, ZorvaColor::surfaceRaised};
    }
    // Reached only by a value outside the enumeration, which is shown as neutral.
    return {ZorvaColor::textSecondary, ZorvaColor::surfaceRaised};
}

ZorvaBadge::ZorvaBadge(const QString &text, std::optional<QString> symbol, Tone tone,
                       QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_symbol(std::move(symbol))
    , m_tone(tone) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::element);
    setAccessibleName(text);
    // The size hint is the widest the badge gets; a layout may squeeze it down to minimumSizeHint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ZorvaBadge::setContent(const QString &text, std::optional<QString> symbol, Tone tone) {
    if (text == m_text && symbol == m_symbol && tone == m_tone) {
        return;
    }
    // Compared before the members are overwritten. Swapping one symbol for another, or changing
    // the tone, keeps the size, since a symbol takes the same square whichever it is; such a
    // change needs a repaint but no new layout.
    const bool resized = text != m_text || symbol.has_value() != m_symbol.has_value();
    m_text = text;
    m_symbol = std::move(symbol);
    m_tone = tone;
    setAccessibleName(text);
    if (resized) {
        updateGeometry();
    }
    update();
}

// Adds up paddings, text and, with a symbol, its 10 points and one gap. A sum of 400 is cut to
// 360, and paint then elides the text.
QSizeF ZorvaBadge::measure(const QString &text, bool hasSymbol) {
    const QFontMetricsF metrics(ZorvaFont::micro());
    double width = 2 * badgeSidePadding + metrics.horizontalAdvance(oneLine(text));
    if (hasSymbol) {
        width += symbolSide + badgeSpacing;
    }
    const double height = 2 * badgeVerticalPadding + std::max(metrics.height(), symbolSide);
    return {std::min(width, widest), height};
}

QSize ZorvaBadge::sizeHint() const {
    const QSizeF size = measure(m_text, m_symbol.has_value());
    // Rounded up, since losing a fraction would elide the text: 61.2 becomes 62.
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QSize ZorvaBadge::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // A long label may shrink to its side paddings plus 24 points; a label already narrower than
    // that keeps its full hint.
    return {std::min(hint.width(), static_cast<int>(2 * badgeSidePadding + 24)), hint.height()};
}

void ZorvaBadge::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, m_symbol, m_tone,
          ZorvaAppearance::of(this).colorScheme());
}

void ZorvaBadge::paint(QPainter &painter, const QRectF &bounds, const QString &text,
                       const std::optional<QString> &symbol, Tone tone, ColorScheme scheme) {
    const ToneStyle colors = style(tone);
    // A radius of half the height rounds the ends into a capsule at whatever height is given.
    paintContinuousRect(painter, bounds, bounds.height() / 2, colors.background.resolve(scheme));
    double x = bounds.left() + badgeSidePadding;
    const QColor foreground = colors.foreground.resolve(scheme);
    if (symbol) {
        // Centred vertically: in bounds 18 high, the 10-point symbol starts 4 below the top. The
        // device's pixel ratio is passed on so that the pixmap suits the screen painted on.
        painter.drawPixmap(QPointF(x, bounds.top() + (bounds.height() - symbolSide) / 2),
                           ZorvaSymbols::pixmap(*symbol, symbolSide, foreground,
                                                painter.device()->devicePixelRatioF()));
        x += symbolSide + badgeSpacing;
    }
    const QFont font = ZorvaFont::micro();
    painter.setFont(font);
    painter.setPen(foreground);
    // In bounds narrower than the paddings and symbol the width would turn negative; it stops at
    // 0.
    const QRectF textRect(x, bounds.top(), std::max(0.0, bounds.right() - x - badgeSidePadding),
                          bounds.height());
    painter.drawText(
        textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(font).elidedText(oneLine(text), Qt::ElideRight, textRect.width()));
}

} // namespace zorva::design
