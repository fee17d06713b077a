#pragma once

// The painted frame of the Qt benchmarks: when the first frame that painted a chosen widget
// ended.

#include "ConversationCorpus.hpp"
#include "MachineLoad.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace zorva::bench {

// The end of the first frame (a window's exposure or update request, all its paints within it)
// that painted a widget `target` accepts, once armed. Watches every window, so a window made
// after arming (the sheet, a menu) counts.
class FrameWatch final : public QObject {
public:
    explicit FrameWatch(std::function<bool(QWidget *)> target)
        : m_target(std::move(target)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FrameWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    FrameWatch(const FrameWatch &) = delete;
    FrameWatch &operator=(const FrameWatch &) = delete;

    void arm() {
        m_armed = true;
        m_painted = false;
        frameEnd.reset();
    }
    std::optional<Clock::time_point> frameEnd;
    double cpuAtFrameEnd = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!m_armed) {
            return false;
        }
        auto *widget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
        const bool window = watched->isWindowType() || (widget != nullptr && widget->isWindow());
        if (event->type() == QEvent::Paint && widget != nullptr) {
            m_painted = m_painted || m_target(widget);
        } else if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose) &&
                   window && !m_inFrame) {
            // A window's first frame comes from its exposure, the later ones from update
            // requests.
            m_inFrame = true;
            QCoreApplication::sendEvent(watched, event);
            m_inFrame = false;
            if (m_painted && !frameEnd) {
                frameEnd = Clock::now();
                cpuAtFrameEnd = threadCPUMilliseconds();
                m_armed = false;
            }
            return true;
        }
        return false;
    }

private:
    std::function<bool(QWidget *)> m_target;
    bool m_armed = false;
    bool m_painted = false;
    bool m_inFrame = false;
};

} // namespace zorva::bench
