#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace zorva::design {

// The periodic redraw of an animated graphic. Its timer runs only while the owner asks for it
// (shown and moving), so a still graphic costs nothing between paints.
class Timeline : public QObject {
    Q_OBJECT

public:
    Timeline(int intervalMs, std::function<void()> tick, QObject *parent = nullptr);

    // Starts or stops the timer; cheap to call on every paint.
    void sync(bool shouldRun);
    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

    // Seconds since 2001-01-01 00:00:00 UTC, or the frozen time when one is set.
    static double now();
    // Pins now() for reproducible pictures; absent follows the clock.
    static void setFrozenTime(std::optional<double> seconds);

private:
    QTimer m_timer;
    std::function<void()> m_tick;
};

} // namespace zorva::design
