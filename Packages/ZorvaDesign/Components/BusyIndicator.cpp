#include "ZorvaDesign/Components/BusyIndicator.hpp"

#include "ZorvaDesign/Motion/Timeline.hpp"

#include <QAbstractAnimation>

#include <cmath>

namespace zorva::design {

BusyIndicator::BusyIndicator(const QString &accessibleName, QWidget *parent)
    : QProgressBar(parent) {
    setRange(0, 0);
    setTextVisible(false);
    setMaximumWidth(60);
    setAccessibleName(accessibleName);
}

void BusyIndicator::paintEvent(QPaintEvent *event) {
    // The style starts its animation in the first paint, at time 0.
    QProgressBar::paintEvent(event);
    followTimeline();
}

void BusyIndicator::followTimeline() {
    const std::optional<double> frozen = Timeline::frozenTime();
    // The style parents its animation to the widget it animates.
    for (auto *animation : findChildren<QAbstractAnimation *>(Qt::FindDirectChildrenOnly)) {
        if (frozen) {
            if (animation->state() == QAbstractAnimation::Running) {
                animation->pause();
            }
            // Within an hour: the phase repeats long before, and the milliseconds fit an int.
            animation->setCurrentTime(static_cast<int>(std::fmod(std::abs(*frozen), 3600) * 1000));
        } else if (animation->state() == QAbstractAnimation::Paused) {
            animation->resume();
        }
    }
}

} // namespace zorva::design
