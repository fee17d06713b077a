/*
 * Estimates speed and time left from the oldest and newest samples within a sliding time window.
 */
#include "ZorvaLocal/DownloadCoordinator/SpeedWindow.hpp"

#include <algorithm>

namespace zorva::local {

std::optional<SpeedWindow::Estimate> SpeedWindow::add(Clock::time_point now, std::int64_t bytes,
                                                      std::int64_t total) {
    m_samples.emplace_back(now, bytes);
    const auto age = [&](Clock::time_point t) {
        return std::chrono::duration<double>(now - t).count();
    };
    // The sample just added has age 0, so the loop ends before the deque is empty.
    while (age(m_samples.front().first) > windowSeconds) {
        m_samples.pop_front();
    }
    const auto [t0, b0] = m_samples.front();
    const double elapsed = age(t0);
    // Passing this check makes the speed positive, so the division below is sound.
    if (elapsed < minimumSeconds || b0 >= bytes) {
        return std::nullopt;
    }
    const double speed = static_cast<double>(bytes - b0) / elapsed;
    return Estimate{speed, static_cast<double>(std::max<std::int64_t>(total - bytes, 0)) / speed};
}

} // namespace zorva::local
