#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/StreamTexts.hpp"
#include "ZorvaCore/Provider/StreamValidator.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stop_token>
#include <utility>

namespace zorva::core {
namespace {

constexpr double longestSleep = 86'400;
// A retry-after of this or more means the server does not want the request again soon.
constexpr double longestRetryAfter = 86'400;
// A longer wait ends the request rather than keep the user waiting.
constexpr double longestRetryDelay = 20;
constexpr double longestBackoff = 8;

using Continuation = StreamContinuation<StreamEvent>;

// The wait before one more attempt after `failure` on attempt number `attempt` (from 0), or
// absent when the failure's kind or its delay rule out a retry.
std::optional<double> retryDelay(const ZorvaError &failure, int attempt) {
    if (!failure.isSafeToRetryAutomatically()) {
        return std::nullopt;
    }
    double delay = 0;
    if (failure.errorCase() == ZorvaError::Case::rateLimited && failure.retryAfter()) {
        const double retryAfter = *failure.retryAfter();
        if (std::isnan(retryAfter) || retryAfter >= longestRetryAfter) {
            return std::nullopt;
        }
        delay = std::max(retryAfter, 0.0);
    } else {
        delay = std::min(std::ldexp(1.0, attempt), longestBackoff);
    }
    if (!std::isfinite(delay) || delay > longestRetryDelay) {
        return std::nullopt;
    }
    return delay;
}

// One request's producer: the attempt counter, and per attempt the validator, the held start
// event and whether anything was passed on.
class Producer {
public:
    Producer(InferenceOrchestrator::Resolve resolve, int maxRetries,
             InferenceOrchestrator::Sleep sleep, InferenceOrchestrator::WaitNotice notice,
             GenerationRequest request)
        : m_resolve(std::move(resolve))
        , m_maxRetries(maxRetries)
        , m_sleep(std::move(sleep))
        , m_notice(std::move(notice))
        , m_request(std::move(request)) {}

    void run(const Continuation &out, const std::stop_token &stop) const {
        for (int attempt = 0;; ++attempt) {
            Attempt state;
            std::optional<ZorvaError> failure;
            try {
                if (read(state, out, stop)) {
                    return;
                }
            } catch (...) {
                failure = stop.stop_requested() ? ZorvaError::cancelled()
                                                : ZorvaError::wrap(std::current_exception());
            }
            if (!failure) {
                // The provider's stream ended before the message did; never retried.
                passHeldStart(state, out);
                (void)out.yield(StreamEvent::error(
                    stop.stop_requested()
                        ? ZorvaError::cancelled()
                        : ZorvaError::protocolViolation(std::string(streamEndedEarly))));
                return;
            }
            if (!state.passedOn && attempt < m_maxRetries && !stop.stop_requested()) {
                if (const auto delay = retryDelay(*failure, attempt)) {
                    if (wait(*failure, *delay, stop)) {
                        continue;
                    }
                }
            }
            passHeldStart(state, out);
            (void)out.yield(StreamEvent::error(std::move(*failure)));
            return;
        }
    }

private:
    struct Attempt {
        StreamValidator validator;
        std::optional<StreamEvent> heldStart;
        bool passedOn = false;
    };

    // One attempt, up to the end of the message (true) or of the provider's events (false). The
    // provider produces them on this thread; at the end of the message, a rejected event or a
    // stop it is told to stop, and what it sends after that is never read.
    bool read(Attempt &state, const Continuation &out, const std::stop_token &stop) const {
        throwIfCancelled(stop);
        const auto provider = m_resolve(m_request.model, stop);
        if (!provider) {
            throw ZorvaError::internalFailure("No provider is available for this model.");
        }
        std::stop_source ending;
        const std::stop_callback forward(stop, [&ending] { ending.request_stop(); });
        // The validator's failure, which wins over whatever the provider does after it.
        std::exception_ptr rejected;
        const EventSink sink([&](StreamEvent event) {
            if (ending.stop_requested()) {
                return false;
            }
            try {
                take(state, out, std::move(event));
            } catch (...) {
                rejected = std::current_exception();
            }
            if (rejected || state.validator.finished) {
                ending.request_stop();
                return false;
            }
            return true;
        });
        try {
            provider->stream(m_request, sink, ending.get_token());
        } catch (...) {
            if (!rejected && !state.validator.finished) {
                throw;
            }
        }
        if (rejected) {
            std::rethrow_exception(rejected);
        }
        return state.validator.finished;
    }

    // One event of the provider checked and passed on, a start held until what follows it.
    static void take(Attempt &state, const Continuation &out, StreamEvent event) {
        for (auto &accepted : state.validator.accept(std::move(event))) {
            if (accepted.kind() == StreamEvent::Kind::messageStarted) {
                state.heldStart = std::move(accepted);
                continue;
            }
            passHeldStart(state, out);
            (void)out.yield(std::move(accepted));
            state.passedOn = true;
        }
    }

    // False when the wait failed; the failure that caused the retry is what gets reported.
    bool wait(const ZorvaError &failure, double delay, const std::stop_token &stop) const {
        try {
            if (m_notice) {
                m_notice(failure, delay);
            }
            m_sleep(delay, stop);
            return true;
        } catch (...) {
            return false;
        }
    }

    static void passHeldStart(Attempt &state, const Continuation &out) {
        if (state.heldStart) {
            (void)out.yield(std::move(*state.heldStart));
            state.heldStart.reset();
        }
    }

    InferenceOrchestrator::Resolve m_resolve;
    int m_maxRetries;
    InferenceOrchestrator::Sleep m_sleep;
    InferenceOrchestrator::WaitNotice m_notice;
    GenerationRequest m_request;
};

} // namespace

InferenceOrchestrator::InferenceOrchestrator(int maxRetries, Sleep sleep, Resolve resolve)
    : m_resolve(std::move(resolve))
    , m_maxRetries(maxRetries)
    , m_sleep(std::move(sleep)) {}

InferenceOrchestrator::InferenceOrchestrator(int maxRetries, Resolve resolve)
    : InferenceOrchestrator(maxRetries, &InferenceOrchestrator::defaultSleep, std::move(resolve)) {}

void InferenceOrchestrator::defaultSleep(double seconds, std::stop_token stop) {
    if (std::isnan(seconds) || seconds < 0) {
        return;
    }
    sleepFor(std::min(seconds, longestSleep), stop);
}

AsyncStream<StreamEvent> InferenceOrchestrator::stream(GenerationRequest request) const {
    return AsyncStream<StreamEvent>(
        [producer = Producer(m_resolve, m_maxRetries, m_sleep, m_waitNotice, std::move(request))](
            const Continuation &out, std::stop_token stop) { producer.run(out, stop); });
}

void InferenceOrchestrator::takeCountedUsage(const ModelRef &model,
                                             GenerationOutcome &outcome) const {
    if (!outcome.usage && m_countedUsage) {
        outcome.usage = m_countedUsage(model, outcome.start);
    }
}

} // namespace zorva::core
