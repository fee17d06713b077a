#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// Where a producer yields: its stream's continuation, or a consumer taking the events in place.
using EventContinuation = core::EventSink;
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

// One answer of an adapter: yields its events and puts the secrets it uses (the key it read)
// into the box, for the failure to be scrubbed of.
using EventAnswer = std::function<void(SecretBox &secrets, const EventContinuation &continuation,
                                       const std::stop_token &stop)>;
// An adapter's stream(): the answer on the stream's own thread, ended by the rule above.
[[nodiscard]] core::AsyncStream<core::StreamEvent> answerStream(EventAnswer answer);
// An adapter's streamInto(): the answer on the calling thread, the same rule returned or thrown.
void answerInPlace(const EventAnswer &answer, const EventContinuation &continuation,
                   const std::stop_token &stop);

// An adapter's method that gives one answer, on whichever thread runs it.
template <class Adapter>
using AnswerMethod = void (Adapter::*)(const core::GenerationRequest &request, SecretBox &secrets,
                                       const EventContinuation &continuation,
                                       const std::stop_token &stop) const;

// stream() from the answer method: the stream's thread answers with copies of the adapter and
// the request.
template <class Adapter>
[[nodiscard]] core::AsyncStream<core::StreamEvent>
answerStream(const Adapter &adapter, AnswerMethod<Adapter> answer,
             const core::GenerationRequest &request) {
    return answerStream([self = adapter, answer, request](SecretBox &secrets,
                                                          const EventContinuation &continuation,
                                                          const std::stop_token &stop) {
        (self.*answer)(request, secrets, continuation, stop);
    });
}

// streamInto() from the answer method: the calling thread answers, copying neither.
template <class Adapter>
void answerInPlace(const Adapter &adapter, AnswerMethod<Adapter> answer,
                   const core::GenerationRequest &request, const EventContinuation &continuation,
                   const std::stop_token &stop) {
    answerInPlace(
        [&](SecretBox &secrets, const EventContinuation &into, const std::stop_token &stopping) {
            (adapter.*answer)(request, secrets, into, stopping);
        },
        continuation, stop);
}

} // namespace zorva::providers
