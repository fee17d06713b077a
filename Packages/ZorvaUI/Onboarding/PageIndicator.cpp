/*
 * Draws a fixed-size row of capsules and animates the handover of the wide one. setCurrent()
 * records the old and the new page and runs an animation that takes m_progress from 0 to 1; its
 * ticks ask for a repaint, and paintEvent() gets its geometry from widths(), which blends between
 * the two pages. At rest m_progress is 1, so the blend yields the final widths with no animation
 * object alive.
 */
#include "ZorvaUI/Onboarding/PageIndicator.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

#include <cmath>

namespace zorva::ui {

namespace {

// Pages count from 0 in the code and from 1 when spoken: page 0 of 3 reads "Page 1 of 3".
QString spokenLabel(int page, int count) {
    return PageIndicator::tr("Page %1 of %2").arg(page + 1).arg(count);
}

} // namespace

PageIndicator::PageIndicator(int count, QWidget *parent)
    : QWidget(parent)
    , m_count(count) {
    setObjectName(QStringLiteral("onboarding-indicator"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(spokenLabel(0, m_count));
}

void PageIndicator::setCurrent(int page) {
    if (page == m_current)
        return;
    m_previous = m_current;
    m_current = page;
    m_progress = 0;
    setAccessibleName(spokenLabel(page, m_count));
    // The old animation has to stop before a new one starts, or both would write m_progress.
    // Stopping also gets it deleted, as it was started with DeleteWhenStopped.
    if (m_animation)
        m_animation->stop();
    m_animation = new design::MotionAnimation(
        design::zorvaAnimation(*this, design::ZorvaMotion::standard()), this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        m_progress = 1;
        update();
    });
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

bool PageIndicator::isAnimating() const {
    // The pointer is null again once a stopped animation has been deleted, hence the test before
    // its state is read.
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

std::vector<double> PageIndicator::widths() const {
    std::vector<double> result;
    for (int index = 0; index < m_count; ++index) {
        // Halfway from page 0 to page 1 of 3, the widths are 14.5, 14.5 and 7. Their sum stays 36,
        // the same as in sizeHint() without the gaps.
        const double from = index == m_previous ? currentWidth : otherWidth;
        const double to = index == m_current ? currentWidth : otherWidth;
        result.push_back(from + (to - from) * m_progress);
    }
    return result;
}

QSize PageIndicator::sizeHint() const {
    const double width = currentWidth + (m_count - 1) * (otherWidth + spacing);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(capsuleHeight)};
}

void PageIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    // Centred: the row keeps its width while the capsules trade theirs.
    const std::vector<double> sizes = widths();
    double total = spacing * (m_count - 1);
    for (const double w : sizes)
        total += w;
    double x = (width() - total) / 2;
    const double y = (height() - capsuleHeight) / 2;
    for (int index = 0; index < m_count; ++index) {
        const QRectF capsule(x, y, sizes[static_cast<std::size_t>(index)], capsuleHeight);
        // The gradient jumps to the new page at once; the widths alone are animated.
        const QBrush fill = index == m_current
                                ? QBrush(design::ZorvaColor::signatureHorizontal(capsule, scheme))
                                : QBrush(design::ZorvaColor::strokeStrong.resolve(scheme));
        painter.fillPath(design::continuousRoundedRect(capsule, capsuleHeight / 2), fill);
        x += capsule.width() + spacing;
    }
}

} // namespace zorva::ui
