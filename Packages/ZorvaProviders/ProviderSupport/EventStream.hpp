#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// Where a producer yields: the consumer taking the events in place.
using EventContinuation = core::EventSink;
// Yields events through the continuation and returns, or throws. `stop` is requested when the
// consumer stops.
using EventProducer = std::function<void(const EventContinuation &, std::stop_token)>;

// Runs `producer` on the calling thread, then ends by the rule every adapter's answer keeps:
// normally when the producer returns; with `cancelled` when it was stopped first; otherwise
// with the producer's failure as a ZorvaError, scrubbed of the texts that `secrets` gives
// (called once, on that path only), thrown.
void runEventProducer(const std::function<std::vector<std::string>()> &secrets,
                      const EventProducer &producer, const EventContinuation &continuation,
                      const std::stop_token &stop);

// One answer of an adapter: yields its events and puts the secrets it uses (the key it read)
// into the box, for the failure to be scrubbed of.
using EventAnswer = std::function<void(SecretBox &secrets, const EventContinuation &continuation,
                                       const std::stop_token &stop)>;
// An adapter's stream(): the answer on the calling thread, ended by the rule above.
void answerInPlace(const EventAnswer &answer, const EventContinuation &continuation,
                   const std::stop_token &stop);

// An adapter's method that gives one answer.
template <class Adapter>
using AnswerMethod = void (Adapter::*)(const core::GenerationRequest &request, SecretBox &secrets,
                                       const EventContinuation &continuation,
                                       const std::stop_token &stop) const;

// An adapter's stream() from its answer method: the calling thread answers, copying neither.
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
