#pragma once

#include "ZorvaCore/Support/Dates.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace zorva::ui {

// When a stream loop shows and stores a growing answer: a live refresh at most once per live
// interval and a store write at most once per write interval (an interval counts once it is
// exceeded), the first of each at once. Text not yet written is due once the write interval has
// passed, and text not yet shown once the live interval has, with or without a new delta, so a
// model's pause leaves nothing unstored or unseen for long.
class StreamThrottle {
public:
    StreamThrottle(std::chrono::microseconds liveInterval,
                   std::chrono::microseconds writeInterval) noexcept
        : m_liveInterval(liveInterval)
        , m_writeInterval(writeInterval) {}

    // A chat answer: 0.04 s and 0.4 s.
    [[nodiscard]] static StreamThrottle chat() noexcept {
        return {std::chrono::microseconds{40'000}, std::chrono::microseconds{400'000}};
    }

    // For a delta at `now`: true, and counted as the refresh, when the live text is due.
    [[nodiscard]] bool refreshDue(core::Date now);
    // From `now`, how long until a refresh can be due (zero when it is).
    [[nodiscard]] std::chrono::microseconds untilRefreshDue(core::Date now) const noexcept;
    // True, and counted as the write of these sizes, when text of these byte sizes holds
    // something unwritten and a write is due at `now`.
    [[nodiscard]] bool writeDue(core::Date now, std::size_t textSize, std::size_t reasoningSize);
    // The counted write did not reach the store: everything is unwritten again.
    void writeFailed() noexcept;
    [[nodiscard]] bool hasUnwritten(std::size_t textSize, std::size_t reasoningSize) const noexcept;
    // From `now`, how long until a write can be due (zero when it is).
    [[nodiscard]] std::chrono::microseconds untilWriteDue(core::Date now) const noexcept;

private:
    [[nodiscard]] static std::chrono::microseconds until(const std::optional<core::Date> &last,
                                                         std::chrono::microseconds interval,
                                                         core::Date now) noexcept;

    std::chrono::microseconds m_liveInterval;
    std::chrono::microseconds m_writeInterval;
    std::optional<core::Date> m_lastRefresh;
    std::optional<core::Date> m_lastWrite;
    std::size_t m_writtenText = 0;
    std::size_t m_writtenReasoning = 0;
};

} // namespace zorva::ui
