#pragma once

// When a timer of the Qt benchmarks fired: the end of a debounce, say.

#include "ConversationCorpus.hpp"

#include <QEvent>
#include <QObject>

#include <optional>

namespace zorva::bench {

// Records when the watched timer last fired.
class TimerClock final : public QObject {
public:
    explicit TimerClock(QObject &timer)
        : m_timer(timer) {
        m_timer.installEventFilter(this);
    }
    ~TimerClock() override { m_timer.removeEventFilter(this); }
    TimerClock(const TimerClock &) = delete;
    TimerClock &operator=(const TimerClock &) = delete;

    std::optional<Clock::time_point> fired;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &m_timer && event->type() == QEvent::Timer) {
            fired = Clock::now();
        }
        return false;
    }

private:
    QObject &m_timer;
};

} // namespace zorva::bench
