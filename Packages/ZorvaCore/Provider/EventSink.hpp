#pragma once

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <functional>
#include <utility>

namespace zorva::core {

// Where a provider's producer hands its events: a stream's continuation, or a consumer that
// takes each one on the producer's own thread.
class EventSink {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): a continuation is the usual sink
    EventSink(StreamContinuation<StreamEvent> continuation)
        : m_take([continuation = std::move(continuation)](StreamEvent event) {
            return continuation.yield(std::move(event));
        }) {}
    // `take` returns false once it wants no more events.
    explicit EventSink(std::function<bool(StreamEvent)> take)
        : m_take(std::move(take)) {}

    // False once the events are no longer wanted, a sign for the producer to stop.
    bool yield(StreamEvent event) const { return m_take(std::move(event)); }

private:
    std::function<bool(StreamEvent)> m_take;
};

} // namespace zorva::core
