#pragma once

// Paint times of the Qt benchmarks.

#include "ConversationCorpus.hpp"
#include "GuiWaits.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace zorva::bench {

// Records when each paint of the watched widget ended: it delivers the paint itself, without
// the filter, and notes the time after. Watching a window's QEvent::UpdateRequest instead times
// whole frames: every paint of the window's widgets happens within one.
class PaintClock final : public QObject {
public:
    explicit PaintClock(QWidget &widget, QEvent::Type type = QEvent::Paint)
        : m_widget(widget)
        , m_type(type) {
        m_widget.installEventFilter(this);
    }
    ~PaintClock() override { m_widget.removeEventFilter(this); }
    PaintClock(const PaintClock &) = delete;
    PaintClock &operator=(const PaintClock &) = delete;

    [[nodiscard]] int paints() const { return m_paints; }
    [[nodiscard]] Clock::time_point lastPainted() const { return m_lastPainted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != &m_widget || event->type() != m_type) {
            return false;
        }
        m_widget.removeEventFilter(this);
        QCoreApplication::sendEvent(&m_widget, event);
        m_widget.installEventFilter(this);
        m_lastPainted = Clock::now();
        ++m_paints;
        return true;
    }

private:
    QWidget &m_widget;
    QEvent::Type m_type;
    int m_paints = 0;
    Clock::time_point m_lastPainted;
};

// Runs `step`, then the event loop until the window paints a frame after it; that frame's end
// from the step's start, in milliseconds, or absent when no frame came.
inline std::optional<double> toFrame(const PaintClock &frame, const std::function<void()> &step) {
    const int before = frame.paints();
    const Clock::time_point begun = Clock::now();
    step();
    if (!runUntil([&] { return frame.paints() > before; }, std::chrono::seconds(30))) {
        return std::nullopt;
    }
    return milliseconds(frame.lastPainted() - begun);
}

} // namespace zorva::bench
