/*
 * Decides when a streaming answer is shown again and when it is saved, each on its own interval.
 * Unsaved content is detected by comparing text and reasoning sizes with those of the last write.
 */
#include "ZorvaUI/Chat/Attempt/StreamThrottle.hpp"

#include <algorithm>

namespace zorva::ui {

bool StreamThrottle::refreshDue(core::Date now) {
    if (m_lastRefresh && now - *m_lastRefresh <= liveInterval) {
        return false;
    }
    m_lastRefresh = now;
    return true;
}

bool StreamThrottle::writeDue(core::Date now, std::size_t textSize, std::size_t reasoningSize) {
    if (!hasUnwritten(textSize, reasoningSize) ||
        (m_lastWrite && now - *m_lastWrite <= writeInterval)) {
        return false;
    }
    m_lastWrite = now;
    m_writtenText = textSize;
    m_writtenReasoning = reasoningSize;
    return true;
}

// Forgetting the written sizes makes any non-empty answer count as unwritten again, while the time
// of the last write stays, so the retry still waits out the interval.
void StreamThrottle::writeFailed() noexcept {
    m_writtenText = 0;
    m_writtenReasoning = 0;
}

bool StreamThrottle::hasUnwritten(std::size_t textSize, std::size_t reasoningSize) const noexcept {
    return textSize != m_writtenText || reasoningSize != m_writtenReasoning;
}

std::chrono::microseconds StreamThrottle::untilWriteDue(core::Date now) const noexcept {
    if (!m_lastWrite) {
        return std::chrono::microseconds::zero();
    }
    return std::max(writeInterval - (now - *m_lastWrite), std::chrono::microseconds::zero());
}

} // namespace zorva::ui
