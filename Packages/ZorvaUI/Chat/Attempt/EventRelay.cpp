/*
 * Moves events from a blocking stream into a queue that a consumer can wait on with a time limit.
 * The pump thread fills the queue and finally sets the ended flag, both under the mutex, and
 * next() takes from the front. The destructor joins the pump before it cancels the stream, so the
 * two never touch it at once.
 */
#include "ZorvaUI/Chat/Attempt/EventRelay.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <utility>

namespace zorva::ui {

EventRelay::EventRelay(core::AsyncStream<core::StreamEvent> stream)
    : m_stream(std::move(stream))
    , m_pump([this](std::stop_token stop) { pump(std::move(stop)); }) {}

EventRelay::~EventRelay() {
    m_pump.request_stop();
    m_pump.join();
    // Ends the request at once; the server sees the connection close.
    m_stream.cancel();
}

void EventRelay::pump(std::stop_token stop) {
    try {
        while (auto event = m_stream.next(stop)) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back(std::move(*event));
            }
            m_arrived.notify_one();
        }
    } catch (...) {
        // Stopped, or a stream that failed: either way it ends here.
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_arrived.notify_one();
}

EventRelay::Next EventRelay::next(const std::stop_token &stop,
                                  std::optional<std::chrono::nanoseconds> limit) {
    std::unique_lock lock(m_mutex);
    const auto ready = [&] { return !m_events.empty() || m_ended; };
    if (limit) {
        m_arrived.wait_for(lock, stop, *limit, ready);
    } else {
        m_arrived.wait(lock, stop, ready);
    }
    // Queued events go first: those that arrived before the end or before a stop are still
    // delivered, and the end or the cancellation is reported once the queue is empty.
    if (!m_events.empty()) {
        Next next{std::move(m_events.front()), false};
        m_events.pop_front();
        return next;
    }
    if (m_ended) {
        return {};
    }
    if (stop.stop_requested()) {
        throw core::CancellationError();
    }
    return Next{std::nullopt, true};
}

} // namespace zorva::ui
