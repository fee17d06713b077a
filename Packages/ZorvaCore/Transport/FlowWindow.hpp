#pragma once

#include <cstddef>

namespace zorva::core {

// Flow control of a body handed to a slow consumer: counts the bytes delivered and not yet
// reported as taken, asks to suspend once more than `highWater` wait and to resume once fewer
// than `lowWater` do. Not synchronised: its owner guards it.
class FlowWindow {
public:
    FlowWindow(std::size_t highWater, std::size_t lowWater)
        : m_highWater(highWater)
        , m_lowWater(lowWater) {}

    // After delivering `bytes`; true when this makes the window ask to suspend.
    bool received(std::size_t bytes) {
        m_buffered += bytes;
        if (!m_suspended && m_buffered > m_highWater) {
            m_suspended = true;
            return true;
        }
        return false;
    }
    // The consumer took `bytes` (never below 0 waiting); true when this makes it ask to resume.
    bool consumed(std::size_t bytes) {
        m_buffered = bytes > m_buffered ? 0 : m_buffered - bytes;
        if (m_suspended && m_buffered < m_lowWater) {
            m_suspended = false;
            return true;
        }
        return false;
    }

    [[nodiscard]] bool suspended() const noexcept { return m_suspended; }
    [[nodiscard]] std::size_t buffered() const noexcept { return m_buffered; }

private:
    std::size_t m_highWater;
    std::size_t m_lowWater;
    std::size_t m_buffered = 0;
    bool m_suspended = false;
};

} // namespace zorva::core
