#pragma once

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace zorva::ui {

// Takes the events of a stream on a thread of its own, so that its consumer can also wait with
// a time limit and do something when the stream stays silent. Dropping the relay stops that
// thread and the stream with it.
class EventRelay {
public:
    explicit EventRelay(core::AsyncStream<core::StreamEvent> stream);
    ~EventRelay();
    EventRelay(const EventRelay &) = delete;
    EventRelay &operator=(const EventRelay &) = delete;

    struct Next {
        std::optional<core::StreamEvent> event;
        // Nothing came within the limit; the stream goes on.
        bool timedOut = false;
    };
    // The next event, or none at the end of the stream; throws CancellationError when `stop` is
    // requested while waiting. With a limit, returns empty-handed when nothing came in time.
    [[nodiscard]] Next next(const std::stop_token &stop,
                            std::optional<std::chrono::nanoseconds> limit = std::nullopt);

private:
    void pump(std::stop_token stop);

    core::AsyncStream<core::StreamEvent> m_stream;
    std::mutex m_mutex;
    std::condition_variable_any m_arrived;
    std::deque<core::StreamEvent> m_events;
    bool m_ended = false;
    // Last, so that it is stopped and joined before the rest goes.
    std::jthread m_pump;
};

} // namespace zorva::ui
