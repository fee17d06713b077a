/*
 * Draws a bar button with an optional symbol followed by a label, with no fill behind them.
 * sizeHint and paintEvent follow the same horizontal order of inset, symbol, gap, label and inset,
 * so a change to one must be matched in the other. The colour is resolved at each paint, so it
 * follows the current scheme.
 */
#include "ZorvaDesign/Components/SheetButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

constexpr int sheetButtonHitHeight = 44;
constexpr double sheetButtonInset = ZorvaSpace::s6; // room for the focus ring around the label
constexpr double sheetButtonSymbolSide = 15;
constexpr double sheetButtonSymbolGap = 5;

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
    const QFontMetricsF metrics(ZorvaFont::body());
    double width = metrics.horizontalAdvance(text()) + 2 * sheetButtonInset;
    if (m_symbol) {
        // The symbol adds 15 and its gap 5, the same 20 by which paintEvent moves the label.
        width += sheetButtonSymbolSide + sheetButtonSymbolGap;
    }
    // The 44 is a lower bound: a body font taller than that raises the button with it.
    return {static_cast<int>(std::ceil(width)),
            std::max(sheetButtonHitHeight, static_cast<int>(std::ceil(metrics.height())))};
}

void SheetButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Covers symbol and label alike. Disabled is tested first, so it wins over pressed.
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.6 : 1.0));
    const QColor color = ZorvaColor::violet.resolve(ZorvaAppearance::of(this).colorScheme());
    double x = sheetButtonInset;
    if (m_symbol) {
        painter.drawPixmap(
            QPointF(x, (height() - sheetButtonSymbolSide) / 2),
            ZorvaSymbols::pixmap(*m_symbol, sheetButtonSymbolSide, color, devicePixelRatioF()));
        x += sheetButtonSymbolSide + sheetButtonSymbolGap;
    }
    const QFont font = ZorvaFont::body();
    painter.setFont(font);
    painter.setPen(color);
    // What is left between the start of the label and the trailing inset. When the button is
    // squeezed below that, the width becomes 0 instead of negative, and the same width limits the
    // elision.
    const QRectF label(x, 0, std::max(0.0, width() - x - sheetButtonInset), height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, label.width()));
    // Back to full strength, so that the focus ring does not dim with the content.
    painter.setOpacity(1.0);
    // The outline is lower than the button: at a height of 44 it loses 6 at top and bottom and is
    // 32 high.
    FocusRing::paint(painter, *this,
                     continuousRoundedRect(QRectF(rect()).adjusted(1, 6, -1, -6), ZorvaRadius::sm));
}

// FocusRing gets the reason first; the base class then does its own focus handling, which
// schedules the repaint.
void SheetButton::focusInEvent(QFocusEvent *event) {
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
