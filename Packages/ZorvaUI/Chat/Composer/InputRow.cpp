/*
 * Paints the row's surface and fades its outline between two colours when focus changes.
 * setFocused() starts an animation whose values land in m_progress, and paintEvent() uses
 * m_progress to mix the stroke colour with violet. The row does not watch for focus itself; its
 * owner has to call setFocused().
 */
#include "ZorvaUI/Chat/Composer/InputRow.hpp"

#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

#include <algorithm>

namespace zorva::ui {

using design::ZorvaColor;

namespace {

QColor blend(const QColor &from, const QColor &to, double t) {
    // Clamped so that a t outside 0...1 cannot push a channel past either colour. Alpha is mixed
    // too: from 1.0 to 0.55 at t 0.5 it is 0.775.
    const double u = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * u),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * u),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * u),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * u));
}

} // namespace

InputRow::InputRow(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("composer-input"));
}

void InputRow::setFocused(bool focused) {
    if (focused == m_focused) {
        return;
    }
    m_focused = focused;
    if (m_animation != nullptr) {
        // stop() does not emit finished, so the old animation cannot jump m_progress to its own
        // end value.
        m_animation->stop();
        m_animation->deleteLater();
    }
    m_animation = new design::MotionAnimation(
        design::zorvaAnimation(*this, design::ZorvaMotion::quick()), this);
    // Starts from the progress on screen, so a reversal at 0.4 runs back from 0.4 without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(focused ? 1.0 : 0.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    connect(m_animation, &QAbstractAnimation::finished, this, [this, focused] {
        m_progress = focused ? 1.0 : 0.0;
        update();
    });
    m_animation->start();
}

void InputRow::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QColor border = blend(ZorvaColor::stroke.resolve(scheme),
                                ZorvaColor::violet.resolve(scheme, focusOpacity), m_progress);
    design::paintContinuousRect(painter, QRectF(rect()), radius,
                                ZorvaColor::surface.resolve(scheme), border);
}

} // namespace zorva::ui
