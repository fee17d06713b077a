/*
 * Decides from the times passed in whether a refresh or a write is due; it reads no clock and
 * starts no timer. A true answer also records the event, so the caller must act on it.
 */
#include "ZorvaUI/Shared/StreamThrottle.hpp"

#include <algorithm>

namespace zorva::ui {

bool StreamThrottle::refreshDue(core::Date now) {
    // The interval must be exceeded: 40,000 µs after a refresh `chat()` still says no, at 40,001
    // yes. A refusal leaves the old time, so frequent calls cannot postpone the refresh.
    if (m_lastRefresh && now - *m_lastRefresh <= m_liveInterval) {
        return false;
    }
    m_lastRefresh = now;
    return true;
}

bool StreamThrottle::writeDue(core::Date now, std::size_t textSize, std::size_t reasoningSize) {
    if (!hasUnwritten(textSize, reasoningSize) ||
        (m_lastWrite && now - *m_lastWrite <= m_writeInterval)) {
        return false;
    }
    // Recorded before the caller has stored anything, hence `writeFailed` for taking the sizes
    // back.
    m_lastWrite = now;
    m_writtenText = textSize;
    m_writtenReasoning = reasoningSize;
    return true;
}

void StreamThrottle::writeFailed() noexcept {
    // `m_lastWrite` stays, so a retry waits out the write interval.
    m_writtenText = 0;
    m_writtenReasoning = 0;
}

bool StreamThrottle::hasUnwritten(std::size_t textSize, std::size_t reasoningSize) const noexcept {
    return textSize != m_writtenText || reasoningSize != m_writtenReasoning;
}

std::chrono::microseconds StreamThrottle::untilRefreshDue(core::Date now) const noexcept {
    return until(m_lastRefresh, m_liveInterval, now);
}

std::chrono::microseconds StreamThrottle::untilWriteDue(core::Date now) const noexcept {
    return until(m_lastWrite, m_writeInterval, now);
}

std::chrono::microseconds StreamThrottle::until(const std::optional<core::Date> &last,
                                                std::chrono::microseconds interval,
                                                core::Date now) noexcept {
    if (!last) {
        return std::chrono::microseconds::zero();
    }
    // With 40,000 µs and 15,000 elapsed, 25,000 remain; after 50,000 the -10,000 is raised to
    // zero.
    return std::max(interval - std::chrono::duration_cast<std::chrono::microseconds>(now - *last),
                    std::chrono::microseconds::zero());
}

} // namespace zorva::ui
