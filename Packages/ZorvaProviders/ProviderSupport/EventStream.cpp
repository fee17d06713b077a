/*
 * Runs an adapter's answer on the calling thread and gives its end one of three forms; the box of
 * secrets lives outside the answer, so it can still be read once the answer has thrown.
 */
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

namespace zorva::providers {

void runEventProducer(const std::function<std::vector<std::string>()> &secrets,
                      const EventProducer &producer, const EventContinuation &continuation,
                      const std::stop_token &stop) {
    try {
        producer(continuation, stop);
    } catch (...) {
        // A requested stop outranks whatever was thrown, so an error set off by the stop ends as
        // cancelled.
        if (stop.stop_requested()) {
            throw core::ZorvaError::cancelled();
        }
        const auto error = core::ZorvaError::wrap(std::current_exception());
        throw Secrets::scrub(error, secrets ? secrets() : std::vector<std::string>{});
    }
    // A producer may notice the stop and return quietly; without this its partial answer would
    // pass as complete.
    if (stop.stop_requested()) {
        throw core::ZorvaError::cancelled();
    }
}

void answerInPlace(const EventAnswer &answer, const EventContinuation &continuation,
                   const std::stop_token &stop) {
    SecretBox box;
    runEventProducer([&box] { return box.read(); },
                     [&](const EventContinuation &into, std::stop_token stopping) {
                         answer(box, into, stopping);
                     },
                     continuation, stop);
}

} // namespace zorva::providers
