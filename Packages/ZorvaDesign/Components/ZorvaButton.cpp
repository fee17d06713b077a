/*
 * Joins Qt's button behaviour to a design style held as a variant. Press and release signals drive
 * an animation whose value is kept in m_pressed, and each step asks for a repaint. Painting
 * gathers the present state into a ButtonConfiguration and hands it to the style, so the style
 * itself keeps no state. Size hints come from the same style's font and paddings.
 */
#include "ZorvaDesign/Components/ZorvaButton.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace zorva::design {

ZorvaButton::ZorvaButton(const QString &text, ZorvaButtonStyle style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
    , m_press(new MotionAnimation(ZorvaMotion::quick(), this)) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_pressed = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
    // The variant has two alternatives, so std::get in the next branch can't throw once this test
    // has failed. A primary button stretches up to its maximum width, a compact secondary stays at
    // its hint, and a full one stretches freely.
    if (const auto *primary = std::get_if<ZorvaPrimaryButtonStyle>(&m_style)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMaximumWidth(static_cast<int>(primary->maximumWidth));
    } else if (std::get<ZorvaSecondaryButtonStyle>(m_style).compact) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void ZorvaButton::animatePress(bool down) {
    // The pressed state animates with the quick preset directly, whatever reduce motion says.
    m_press->stop();
    // Starts from the amount shown now, so a release halfway doesn't jump: let go at 0.6, it runs
    // from 0.6 back to 0.
    m_press->setStartValue(m_pressed);
    m_press->setEndValue(down ? 1.0 : 0.0);
    m_press->start();
}

ButtonConfiguration ZorvaButton::configuration() const {
    // While the press animates it sets the amount; at rest the down state does.
    const bool animating = m_press->state() == QAbstractAnimation::Running;
    // Using isDown() at rest also covers setDown(), which changes the state without the pressed
    // signal that starts the animation.
    const double pressed = animating ? m_pressed : (isDown() ? 1.0 : 0.0);
    return {QRectF(rect()), text(), pressed, isEnabled(), ZorvaAppearance::of(this).colorScheme()};
}

QSize ZorvaButton::sizeHint() const {
    return std::visit(
        [this](const auto &style) {
            const QFontMetricsF metrics(style.font());
            double padding = 0;
            double height = 0;
            // The primary style has constants where the secondary has functions of compact, hence
            // the compile-time branch. A label 100 wide gives 124 by 44 in a compact secondary and
            // 140 by 50 in a full one, unless the font is taller.
            if constexpr (std::is_same_v<std::decay_t<decltype(style)>, ZorvaPrimaryButtonStyle>) {
                padding = style.sidePadding;
                height = style.minimumHeight;
            } else {
                padding = style.sidePadding();
                height = style.minimumHeight();
            }
            const double width = metrics.horizontalAdvance(text()) + 2 * padding;
            return QSize(static_cast<int>(std::ceil(std::min(width, 16000.0))),
                         static_cast<int>(std::max(height, std::ceil(metrics.height()))));
        },
        m_style);
}

QSize ZorvaButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    if (const auto *secondary = std::get_if<ZorvaSecondaryButtonStyle>(&m_style);
        secondary != nullptr && secondary->compact) {
        return hint;
    }
    // Other buttons may shrink to 80 points, where the style elides the label; a compact one keeps
    // its whole label.
    return {std::min(hint.width(), 80), hint.height()};
}

void ZorvaButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const ButtonConfiguration c = configuration();
    std::visit([&](const auto &style) { style.paint(painter, c); }, m_style);
    // Painted after the style, which restores the painter, so the ring is neither faded nor scaled
    // with the press.
    FocusRing::paint(painter, *this, continuousRoundedRect(QRectF(rect()), ZorvaRadius::md));
}

void ZorvaButton::focusInEvent(QFocusEvent *event) {
    // The reason has to be passed on here, as it comes with the event and paintEvent has no access
    // to it.
    FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::design
