#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zorva::local {

// The byte counts of the last 6 s of one job, for its speed and time left.
class SpeedWindow {
public:
    using Clock = std::chrono::steady_clock;
    struct Estimate {
        double bytesPerSecond = 0;
        double etaSeconds = 0;
    };

    static constexpr double windowSeconds = 6.0;
    // The oldest sample must be this old before a speed is given.
    static constexpr double minimumSeconds = 0.5;

    [[nodiscard]] bool empty() const noexcept { return m_samples.empty(); }
    // Adds a sample and drops those older than the window; an estimate when the oldest left is
    // old enough and the count has grown since it.
    std::optional<Estimate> add(Clock::time_point now, std::int64_t bytes, std::int64_t total);

private:
    std::deque<std::pair<Clock::time_point, std::int64_t>> m_samples;
};

} // namespace zorva::local
