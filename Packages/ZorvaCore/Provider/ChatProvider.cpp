/*
 * Bridges two ways of passing events: one function runs a provider's push-style stream call behind
 * a pulled AsyncStream, the other pulls from such a stream and pushes into a sink.
 */
#include "ZorvaCore/Provider/ChatProvider.hpp"

#include <utility>

namespace zorva::core {

AsyncStream<StreamEvent> streamOnOwnThread(std::shared_ptr<const ChatProvider> provider,
                                           GenerationRequest request) {
    return AsyncStream<StreamEvent>(
        [provider = std::move(provider), request = std::move(request)](
            const StreamContinuation<StreamEvent> &out, std::stop_token stop) {
            // `out` converts implicitly to an EventSink here.
            provider->stream(request, out, std::move(stop));
        });
}

void forwardEvents(AsyncStream<StreamEvent> &events, const EventSink &sink,
                   const std::stop_token &stop) {
    while (auto event = events.next(stop)) {
        if (!sink.yield(std::move(*event))) {
            return;
        }
    }
}

} // namespace zorva::core
