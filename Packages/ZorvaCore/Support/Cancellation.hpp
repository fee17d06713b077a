#pragma once

#include <exception>
#include <stop_token>

namespace zorva::core {

// Thrown by an operation whose stop token was triggered; ZorvaError::wrap turns it into
// ZorvaError::cancelled.
class CancellationError final : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token &stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

// Blocks for the given number of seconds or until stop is requested, whichever comes first;
// throws CancellationError in the second case. Non-positive or non-finite waits return at once
// (after the cancellation check).
void sleepFor(double seconds, const std::stop_token &stop);

} // namespace zorva::core
