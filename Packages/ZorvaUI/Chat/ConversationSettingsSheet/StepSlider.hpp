#pragma once

#include <QSlider>

namespace zorva::ui {

// A horizontal slider over minimum...maximum in steps, run on whole step indices so that both
// ends are reachable and nothing beyond them; a range that is not a whole number of steps ends
// at the maximum.
class StepSlider final : public QSlider {
    Q_OBJECT

public:
    StepSlider(double minimum, double maximum, double step, QWidget *parent = nullptr);

    // Keeps the value's nearest step within the new range.
    void setRange(double minimum, double maximum);
    [[nodiscard]] double minimumValue() const noexcept { return m_minimum; }
    [[nodiscard]] double maximumValue() const noexcept { return m_maximum; }
    [[nodiscard]] double step() const noexcept { return m_step; }

    // The nearest step of the value, clamped to the range; signals nothing.
    void setStepValue(double value);
    [[nodiscard]] double stepValue() const;

Q_SIGNALS:
    // The user moved the slider.
    void stepValueChanged(double value);

private:
    [[nodiscard]] double valueAt(int index) const;

    double m_minimum;
    double m_maximum;
    double m_step;
};

} // namespace zorva::ui
