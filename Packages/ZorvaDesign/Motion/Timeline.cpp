/*
 * Asks a widget to repaint at a fixed interval while it is visible and its callback reports
 * motion, and supplies the time to draw at. Show events, appearance changes and outside calls lead
 * to sync, which starts or stops the timer; a Hide event stops it directly. A frozen time is
 * shared by the whole process and changes only what now() returns, not the timer.
 */
#include "ZorvaDesign/Motion/Timeline.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QEvent>
#include <QWidget>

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

// `owner` must not be null. An empty `moving` counts as no motion, so the timer never starts.
Timeline::Timeline(QWidget *owner, int intervalMs, std::function<bool()> moving)
    : m_owner(owner)
    , m_moving(std::move(moving)) {
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, m_owner, [this] { m_owner->update(); });
    m_owner->installEventFilter(this);
}

void Timeline::sync() {
    const bool run = m_owner->isVisible() && m_moving && m_moving();
    // Starting an active QTimer restarts its interval, so frequent calls must leave a running one
    // alone.
    if (run && !m_timer.isActive()) {
        m_timer.start();
    } else if (!run && m_timer.isActive()) {
        m_timer.stop();
    }
}

bool Timeline::eventFilter(QObject *watched, QEvent *event) {
    // The unique connection keeps repeated shows from calling sync several times per change.
    if (watched == m_owner && event->type() == QEvent::Show) {
        // The appearance may turn reduce motion on or off while shown.
        connect(&ZorvaAppearance::of(m_owner), &ZorvaAppearance::changed, this, &Timeline::sync,
                Qt::UniqueConnection);
        sync();
    } else if (watched == m_owner && event->type() == QEvent::Hide) {
        m_timer.stop();
    }
    // Events are only observed here; the owner still receives them.
    return false;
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

std::optional<double> Timeline::frozenTime() {
    return frozen();
}

} // namespace zorva::design
