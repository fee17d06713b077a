#include "ZorvaDesign/Motion/Timeline.hpp"

#include <chrono>

namespace zorva::design {
namespace {

std::optional<double> &frozen() {
    static std::optional<double> value;
    return value;
}

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double referenceEpoch = 978307200.0;

} // namespace

Timeline::Timeline(int intervalMs, std::function<void()> tick, QObject *parent)
    : QObject(parent)
    , m_tick(std::move(tick)) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_tick) {
            m_tick();
        }
    });
}

void Timeline::sync(bool shouldRun) {
    if (shouldRun && !m_timer.isActive()) {
        m_timer.start();
    } else if (!shouldRun && m_timer.isActive()) {
        m_timer.stop();
    }
}

double Timeline::now() {
    if (frozen()) {
        return *frozen();
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() - referenceEpoch;
}

void Timeline::setFrozenTime(std::optional<double> seconds) {
    frozen() = seconds;
}

} // namespace zorva::design
