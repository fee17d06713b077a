#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace zorva::core {

// Streams a request through the provider that serves its model: every event is checked by a
// StreamValidator, a transient failure is retried while nothing has been passed on yet, and
// every failure becomes one final error event, so the stream it returns never fails. A value;
// copies share nothing mutable, and many streams may run at once.
class InferenceOrchestrator {
public:
    // Builds the provider for a model; called afresh on every attempt, from any thread. Throws
    // on failure (a missing key, an unknown endpoint).
    using Resolve =
        std::function<std::shared_ptr<const ChatProvider>(const ModelRef &, std::stop_token)>;
    // Waits the given seconds between attempts; throws when it cannot. Called from any thread.
    using Sleep = std::function<void(double seconds, std::stop_token)>;
    // Told on the producer thread just before each wait between attempts: the failure being
    // retried (a rate limit whose retry-after set the wait, or another transient failure) and
    // the seconds about to be slept.
    using WaitNotice = std::function<void(const ZorvaError &failure, double seconds)>;
    // What the provider of a model counted of an answer that ended without a usage report
    // (stopped or failed): an on-device runtime knows what it read and wrote, and keeps it under
    // the response identifier the answer's start names. Called from any thread once the
    // answer's stream has ended or gone; may wait a moment for the provider's record. Absent
    // when the provider keeps no count.
    using CountedUsage =
        std::function<std::optional<TokenUsage>(const ModelRef &, const MessageStart &)>;

    InferenceOrchestrator(int maxRetries, Sleep sleep, Resolve resolve);
    // With the default sleep.
    InferenceOrchestrator(int maxRetries, Resolve resolve);

    // The default wait: at most a day; nothing for a negative or not-a-number value; throws
    // CancellationError when stopped.
    static void defaultSleep(double seconds, std::stop_token stop);

    [[nodiscard]] const Resolve &resolve() const { return m_resolve; }
    // Extra attempts one request may get after transient failures.
    [[nodiscard]] int maxRetries() const { return m_maxRetries; }
    void setMaxRetries(int maxRetries) { m_maxRetries = maxRetries; }
    [[nodiscard]] const Sleep &sleep() const { return m_sleep; }
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }
    [[nodiscard]] const WaitNotice &waitNotice() const { return m_waitNotice; }
    void setWaitNotice(WaitNotice notice) { m_waitNotice = std::move(notice); }
    [[nodiscard]] const CountedUsage &countedUsage() const { return m_countedUsage; }
    void setCountedUsage(CountedUsage counted) { m_countedUsage = std::move(counted); }

    // Gives an outcome without usage the count its model's provider kept, when it kept one.
    // For the consumer of a stream that ended or was dropped.
    void takeCountedUsage(const ModelRef &model, GenerationOutcome &outcome) const;

    // Returns at once; a producer thread owned by the stream does the work. The stream ends
    // after the events of one attempt up to the one that completed the message, or after an
    // error event. Dropping or cancelling it stops the producer, the provider's stream with it.
    [[nodiscard]] AsyncStream<StreamEvent> stream(GenerationRequest request) const;

private:
    Resolve m_resolve;
    int m_maxRetries;
    Sleep m_sleep;
    WaitNotice m_waitNotice;
    CountedUsage m_countedUsage;
};

} // namespace zorva::core
