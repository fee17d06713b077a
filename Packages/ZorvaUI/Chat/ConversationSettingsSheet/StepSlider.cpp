/*
 * Maps a range of real numbers onto whole slider positions: index i stands for minimum + i * step,
 * and the last index stands for the maximum itself. setStepValue turns a value into an index,
 * valueAt turns it back, and both setters block signals so that stepValueChanged stays quiet for
 * changes made in code.
 */
#include "ZorvaUI/Chat/ConversationSettingsSheet/StepSlider.hpp"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

StepSlider::StepSlider(double minimum, double maximum, double step, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_step(step) {
    setFocusPolicy(Qt::StrongFocus);
    setRange(minimum, maximum);
    connect(this, &QSlider::valueChanged, this,
            [this](int index) { Q_EMIT stepValueChanged(valueAt(index)); });
}

void StepSlider::setRange(double minimum, double maximum) {
    // Read before the bounds change, because the same index means another value afterwards.
    const double kept = stepValue();
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    // A tolerance so that a range of whole steps in floating point gets no extra index.
    const int steps = static_cast<int>(std::ceil((m_maximum - m_minimum) / m_step - 1e-9));
    const QSignalBlocker blocker(this);
    QSlider::setRange(0, std::max(steps, 0));
    setSingleStep(1);
    setPageStep(std::max(1, steps / 10));
    setStepValue(kept);
}

void StepSlider::setStepValue(double value) {
    const QSignalBlocker blocker(this);
    // Infinity of either sign and NaN go to the minimum, since lround has no defined result for
    // them.
    if (!std::isfinite(value) || value <= m_minimum) {
        setValue(0);
        return;
    }
    if (value >= m_maximum) {
        setValue(maximum());
        return;
    }
    setValue(std::clamp(static_cast<int>(std::lround((value - m_minimum) / m_step)), 0, maximum()));
}

double StepSlider::stepValue() const {
    return valueAt(value());
}

double StepSlider::valueAt(int index) const {
    // The last step may be shorter: 0 to 1 by 0.3 has indices 0 to 4, read as 0, 0.3, 0.6, 0.9 and
    // 1.
    if (index >= maximum()) {
        return m_maximum;
    }
    // Rounded to ten decimals so that 14 steps of 0.05 read as 0.7, not 0.7000000000000001.
    const double value = std::round((m_minimum + index * m_step) * 1e10) / 1e10;
    return std::min(m_maximum, value);
}

} // namespace zorva::ui
