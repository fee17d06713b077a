/*
 * Grades memory pressure and reports when it rises. readPressureStall() takes the kernel's stall
 * averages, memoryPressureLevel() weighs them with a memory reading, and poll() compares the
 * result with the level before. activate() starts a thread that polls, calls the handler and
 * sleeps until cancel() stops it. m_mutex guards m_thread and m_level, and the handler runs
 * without it.
 */
#include "ZorvaLocal/Governors/MemoryPressureSource.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <string_view>

namespace zorva::local {
namespace {

// The value after "avg10=" on the line that begins with `kind`.
std::optional<double> average(std::string_view text, std::string_view kind) {
    for (const std::string_view line : kernelLines(text)) {
        // The space after `kind` makes it match a whole word, and the size test keeps the index in
        // range. "some avg10=12.50 avg60=3.00" gives 12.5 for "some".
        if (line.starts_with(kind) && line.size() > kind.size() && line[kind.size()] == ' ') {
            const std::size_t at = line.find("avg10=");
            if (at == std::string_view::npos) {
                return std::nullopt;
            }
            std::string_view value = line.substr(at + 6);
            value = value.substr(0, value.find(' '));
            return core::numbers::parseDouble(value);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PressureStall> readPressureStall(const SystemRoots &roots) {
    const auto text = readKernelFile(roots.proc / "pressure" / "memory");
    if (!text) {
        return std::nullopt;
    }
    PressureStall stall{average(*text, "some"), average(*text, "full")};
    // A file with neither figure counts as no pressure information at all.
    if (!stall.someAvg10 && !stall.fullAvg10) {
        return std::nullopt;
    }
    return stall;
}

MemoryPressureLevel memoryPressureLevel(const std::optional<PressureStall> &stall,
                                        const MemoryReading &reading) {
    // False when the available or physical figure is missing. With 16,000,000,000 bytes installed,
    // less than 800,000,000 is critical and less than 1,600,000,000 a warning.
    const auto below = [&](double fraction) {
        return reading.availableBytes && reading.physicalBytes > 0 &&
               static_cast<double>(*reading.availableBytes) <
                   static_cast<double>(reading.physicalBytes) * fraction;
    };
    const auto atLeast = [](const std::optional<double> &value) { return value && *value >= 10; };
    // Tested first, because less than 5 % left also meets the warning rule.
    if ((stall && atLeast(stall->fullAvg10)) || below(0.05)) {
        return MemoryPressureLevel::critical;
    }
    if ((stall && atLeast(stall->someAvg10)) || below(0.10)) {
        return MemoryPressureLevel::warning;
    }
    return MemoryPressureLevel::normal;
}

MemoryPressureSource::MemoryPressureSource(Handler handler, SystemRoots roots, double interval)
    : m_handler(std::move(handler))
    , m_roots(std::move(roots))
    , m_interval(interval) {}

// Joins while the members that the thread uses through `this` still exist.
MemoryPressureSource::~MemoryPressureSource() {
    cancel();
}

void MemoryPressureSource::activate() {
    std::lock_guard lock(m_mutex);
    // Assigning over a running jthread would join it with the lock held, while its poll() waits
    // for that lock.
    if (m_thread.joinable()) {
        return;
    }
    m_thread = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (const auto critical = poll()) {
                // Runs on the watching thread, so a handler must not call cancel(), which joins
                // that thread.
                m_handler(*critical);
            }
            try {
                core::sleepFor(m_interval, stop);
            } catch (const core::CancellationError &) {
                return;
            }
        }
    });
}

void MemoryPressureSource::cancel() {
    // Declared outside the locked block so that its destructor, which requests the stop and joins,
    // runs after the unlock.
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        thread = std::move(m_thread);
    }
    // Joined outside the lock: the thread takes it in poll().
}

std::optional<bool> MemoryPressureSource::poll() {
    const MemoryPressureLevel now =
        memoryPressureLevel(readPressureStall(m_roots), MemoryReading::current(m_roots));
    std::lock_guard lock(m_mutex);
    // m_level outlives cancel(), so after a restart only a rise above the last level is reported.
    // Warning to critical gives true, critical to warning gives nothing.
    const MemoryPressureLevel before = std::exchange(m_level, now);
    if (now > before) {
        return now == MemoryPressureLevel::critical;
    }
    return std::nullopt;
}

} // namespace zorva::local
