#pragma once

#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace zorva::local {

enum class MemoryPressureLevel { normal, warning, critical };

// The ten-second averages of the kernel's memory pressure-stall figures.
struct PressureStall {
    std::optional<double> someAvg10;
    std::optional<double> fullAvg10;
};

// The figures of <proc>/pressure/memory; absent on a kernel without pressure-stall information.
[[nodiscard]] std::optional<PressureStall> readPressureStall(const SystemRoots &roots = {});

// Critical when a tenth of the time every task stalled or less than 5 % of memory is left;
// warning when some task stalled a tenth of the time or less than 10 % is left.
[[nodiscard]] MemoryPressureLevel memoryPressureLevel(const std::optional<PressureStall> &stall,
                                                      const MemoryReading &reading);

// Watches memory pressure on a thread of its own and reports each rise to warning or critical
// (true for critical); a fall is not reported, and a later rise is reported again.
class MemoryPressureSource {
public:
    using Handler = std::function<void(bool critical)>;
    static constexpr double pollInterval = 2.0;

    explicit MemoryPressureSource(Handler handler, SystemRoots roots = {},
                                  double interval = pollInterval);
    ~MemoryPressureSource(); // cancels and joins
    MemoryPressureSource(const MemoryPressureSource &) = delete;
    MemoryPressureSource &operator=(const MemoryPressureSource &) = delete;

    // Starts the watching thread; a second call does nothing.
    void activate();
    // Stops and joins the thread.
    void cancel();

    // One reading: the event a rise in level gives, if any. The watching thread calls it.
    std::optional<bool> poll();

private:
    Handler m_handler;
    SystemRoots m_roots;
    double m_interval;
    std::mutex m_mutex;
    MemoryPressureLevel m_level = MemoryPressureLevel::normal;
    std::jthread m_thread;
};

} // namespace zorva::local
