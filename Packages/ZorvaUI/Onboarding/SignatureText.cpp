/*
 * Measures and paints one text with the same font and flags, so that the height heightForWidth()
 * reports fits the lines paintEvent() wraps.
 */
#include "ZorvaUI/Onboarding/SignatureText.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QFontMetrics>
#include <QPainter>

namespace zorva::ui {

namespace {

constexpr int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

SignatureText::SignatureText(QString text, QFont font, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font)) {
    setAccessibleName(m_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SignatureText::sizeHint() const {
    const QFontMetrics metrics(m_font);
    // The huge box leaves word wrap nothing to do, so the hint is the text's natural width.
    return metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, m_text).size();
}

QSize SignatureText::minimumSizeHint() const {
    // The width may shrink to nothing because the text wraps; the height is one line.
    return {0, QFontMetrics(m_font).height()};
}

int SignatureText::heightForWidth(int width) const {
    return QFontMetrics(m_font).boundingRect(QRect(0, 0, width, 100000), flags, m_text).height();
}

void SignatureText::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    const QRect used = painter.boundingRect(rect(), flags, m_text);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    // The gradient spans the bounds of the text, not the widget, so short text still shows all its
    // colours. QPainter draws text with the pen, hence a pen made from a brush.
    painter.setPen(QPen(QBrush(design::ZorvaColor::signatureHorizontal(QRectF(used), scheme)), 1));
    painter.drawText(rect(), flags, m_text);
}

} // namespace zorva::ui
