/*
 * Sizes and paints a capsule button from a Look and a label. sizeHint and paintEvent add up the
 * same parts, so a change to the spacing or the symbols has to be made in both, or the content no
 * longer fits the size the button asks for. The setters store the new value and request a new
 * layout and a repaint; painting then reads its content from m_look and m_label.
 */
#include "ZorvaUI/Chat/Composer/ChipButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Shared/LogoCatalog.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <utility>

namespace zorva::ui {

namespace {

// The symbol beside the label, at the small image scale of the caption.
constexpr double leadingSymbolSide = 12;

} // namespace

ChipButton::ChipButton(Look look, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(std::move(look)) {
    setFocusPolicy(Qt::StrongFocus);
    setFont(design::ZorvaFont::captionEmphasis());
    // With a minimum size hint equal to the size hint, a layout neither stretches nor squeezes the
    // button's width.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Does not compare with the current look, so each call costs a layout and a repaint; a caller that
// refreshes often should compare first.
void ChipButton::setLook(Look look) {
    m_look = std::move(look);
    updateGeometry();
    update();
}

void ChipButton::setLabel(const QString &label) {
    if (label != m_label) {
        m_label = label;
        updateGeometry();
        update();
    }
}

// A logo wins over a leading symbol. The result 0 means neither is set, and callers then leave out
// the spacing as well.
double ChipButton::leadingSide() const {
    if (m_look.logo) {
        return m_look.logoSide;
    }
    return m_look.leadingSymbol ? leadingSymbolSide : 0;
}

// With an inset of 10, a label of 50.3, a 20 point logo, a 9 point trailing symbol and spacing 6,
// the width is 20 + 50.3 + 26 + 15 = 111.3, so 112. Rounding down could elide a label that should
// fit.
QSize ChipButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 2 * inset + metrics.horizontalAdvance(m_label);
    if (const double lead = leadingSide(); lead > 0) {
        width += lead + m_look.spacing;
    }
    if (m_look.trailingSymbol) {
        width += m_look.trailingPoints + m_look.spacing;
    }
    return {static_cast<int>(std::ceil(width)), minimumHeight};
}

void ChipButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const double ratio = painter.device()->devicePixelRatioF();
    // Disabled outranks pressed, and the opacity covers fill, logo, symbols and text alike.
    painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
    const QRectF frame(rect());
    design::paintContinuousRect(painter, frame, frame.height() / 2, m_look.fill.resolve(scheme));

    const QFontMetricsF metrics(font());
    const double lead = leadingSide();
    double content = metrics.horizontalAdvance(m_label);
    if (lead > 0) {
        content += lead + m_look.spacing;
    }
    if (m_look.trailingSymbol) {
        content += m_look.trailingPoints + m_look.spacing;
    }
    // Centred, clipped to the insets when the row is narrower than the content.
    double x = std::max(inset, (frame.width() - content) / 2);
    const double middle = frame.center().y();
    const QColor foreground = m_look.foreground.resolve(scheme);
    if (m_look.logo) {
        ProviderLogo::paint(painter, QRectF(x, middle - lead / 2, lead, lead),
                            LogoCatalog::mark(*m_look.logo, m_look.logoVendor),
                            m_look.logo->provider, scheme);
    } else if (m_look.leadingSymbol) {
        painter.drawPixmap(
            QPointF(x, middle - lead / 2),
            design::ZorvaSymbols::pixmap(*m_look.leadingSymbol, lead, foreground, ratio));
    }
    if (lead > 0) {
        x += lead + m_look.spacing;
    }
    const double trailing = m_look.trailingSymbol ? m_look.trailingPoints + m_look.spacing : 0.0;
    // The text gets what the trailing symbol and the right inset leave: in a frame 100 wide with x
    // at 36, 100 - 10 - 15 - 36 = 39. Longer labels are elided to that.
    const double textWidth = std::max(0.0, frame.width() - inset - trailing - x);
    const QString shown = metrics.elidedText(m_label, Qt::ElideRight, textWidth);
    painter.setPen(foreground);
    painter.drawText(QRectF(x, 0, textWidth, frame.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shown);
    if (m_look.trailingSymbol) {
        // Advances by the text as shown, not the full label, so the trailing symbol follows
        // directly after an elided label.
        x += metrics.horizontalAdvance(shown) + m_look.spacing;
        const double side = m_look.trailingPoints;
        painter.drawPixmap(QPointF(x, middle - side / 2),
                           design::ZorvaSymbols::pixmap(*m_look.trailingSymbol, side,
                                                        m_look.trailingColor.resolve(scheme),
                                                        ratio));
    }
    // The focus ring is drawn at full opacity, also while the button is pressed.
    painter.setOpacity(1.0);
    design::FocusRing::paint(
        painter, *this,
        design::continuousRoundedRect(frame.adjusted(1, 1, -1, -1), frame.height() / 2));
}

void ChipButton::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
