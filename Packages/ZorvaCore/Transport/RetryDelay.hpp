#pragma once

#include <optional>

namespace zorva::core {

// The retry delays the system is willing to honour.
struct RetryDelay {
    static constexpr double longest = 86'400; // one day

    // Absent for NaN; otherwise clamped to 0 ... one day (an infinite delay gives one day).
    [[nodiscard]] static std::optional<double> sane(double seconds) noexcept;
};

} // namespace zorva::core
