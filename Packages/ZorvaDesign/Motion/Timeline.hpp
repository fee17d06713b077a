#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace zorva::design {

// The periodic redraw of an animated graphic. Its timer runs only while the owner is shown and
// `moving` holds (checked on show, on each paint and on every change of the owner's
// appearance), so a still graphic costs nothing between paints.
class Timeline : public QObject {
    Q_OBJECT

public:
    Timeline(QWidget *owner, int intervalMs, std::function<bool()> moving);

    // Starts or stops the timer; cheap to call on every paint.
    void sync();
    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

    // Seconds since 2001-01-01 00:00:00 UTC, or the frozen time when one is set.
    static double now();
    // Pins now() for reproducible pictures; absent follows the clock.
    static void setFrozenTime(std::optional<double> seconds);
    [[nodiscard]] static std::optional<double> frozenTime();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_owner;
    QTimer m_timer;
    std::function<bool()> m_moving;
};

} // namespace zorva::design
