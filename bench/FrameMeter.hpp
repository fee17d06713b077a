#pragma once

// A 60 Hz widget of the Qt benchmarks: how late the GUI thread serves each frame.

#include "ConversationCorpus.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <vector>

namespace zorva::bench {

// A widget repainted at 60 Hz. Each due frame counts from its due moment to the end of the
// paint that served it, so a late tick shows in every frame it delayed.
class FrameMeter final : public QWidget {
public:
    static constexpr std::chrono::milliseconds period{16};

    explicit FrameMeter(QWidget *parent = nullptr)
        : QWidget(parent) {
        resize(480, 320);
        show();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start() {
        frames.clear();
        m_due = Clock::now() + period;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    [[nodiscard]] QObject *timer() { return &m_timer; }

    std::vector<double> frames;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), (++m_painted % 2) == 0 ? Qt::white : Qt::lightGray);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_painted));
    }

private:
    void tick() {
        const Clock::time_point begun = Clock::now();
        repaint();
        const Clock::time_point painted = Clock::now();
        while (m_due <= begun) {
            frames.push_back(milliseconds(painted - m_due));
            m_due += period;
        }
    }

    QTimer m_timer;
    Clock::time_point m_due;
    int m_painted = 0;
};

} // namespace zorva::bench
