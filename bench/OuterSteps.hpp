#pragma once

#include "TimedApplication.hpp"

#include <QtGlobal>

#include <optional>
#include <vector>

namespace zorva::bench {

// Collects the time of each outermost step the GUI thread handles while it lives; with a type,
// only the steps of that event type (QEvent::MetaCall: the posted calls) count.
class Steps {
public:
    explicit Steps(std::optional<int> onlyType = std::nullopt) {
        TimedApplication::onOuterStep = [this, onlyType](const QObject *, int type, qint64 ns) {
            if (m_counting && (!onlyType || type == *onlyType)) {
                m_ms.push_back(static_cast<double>(ns) / 1e6);
            }
            m_sinceMark += ns;
        };
    }
    ~Steps() { TimedApplication::onOuterStep = {}; }
    Steps(const Steps &) = delete;
    Steps &operator=(const Steps &) = delete;

    void count(bool on) { m_counting = on; }
    [[nodiscard]] const std::vector<double> &milliseconds() const { return m_ms; }
    // The busy time since the last mark, in milliseconds; starts the next.
    double mark() {
        const double ms = static_cast<double>(m_sinceMark) / 1e6;
        m_sinceMark = 0;
        return ms;
    }

private:
    bool m_counting = false;
    std::vector<double> m_ms;
    qint64 m_sinceMark = 0;
};

} // namespace zorva::bench
