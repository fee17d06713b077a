/*
 * Puts the calling thread to sleep until a deadline, checking the stop token before and after the
 * wait so that a stop request surfaces as an exception.
 */
#include "ZorvaCore/Support/Cancellation.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace zorva::core {

void sleepFor(double seconds, const std::stop_token &stop) {
    throwIfCancelled(stop);
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        return;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    // The predicate is always false, so spurious wake-ups resume waiting.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace zorva::core
