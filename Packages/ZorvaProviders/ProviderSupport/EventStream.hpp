#pragma once

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

using EventContinuation = core::StreamContinuation<core::StreamEvent>;
// Yields events through the continuation and returns, or throws; it never ends the stream
// itself. `stop` is requested when the consumer stops or drops the stream.
using EventProducer = std::function<void(const EventContinuation &, std::stop_token)>;

// The stream an adapter's stream() returns at once: `producer` runs on the stream's own thread.
// The stream ends normally when the producer returns; with `cancelled` when it was stopped
// first; otherwise with the producer's failure as a ZorvaError, scrubbed of the texts that
// `secrets` gives (called once, on that path only).
// What the stream's thread runs: the producer, then the end rule above, thrown as the ZorvaError
// the stream fails with (returns when it ends normally).
void runEventProducer(const std::function<std::vector<std::string>()> &secrets,
                      const EventProducer &producer, const EventContinuation &continuation,
                      const std::stop_token &stop);

[[nodiscard]] core::AsyncStream<core::StreamEvent>
makeEventStream(std::function<std::vector<std::string>()> secrets, EventProducer producer);

} // namespace zorva::providers
