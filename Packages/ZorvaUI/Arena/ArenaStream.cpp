/*
 * Runs one model's stream on the calling thread and folds its events into a single outcome.
 * ArenaLoop waits for an event, applies it to m_outcome, and passes the text to the sink when its
 * throttle says a refresh or a write is due. While text is waiting the wait has a time limit, so a
 * pause in the stream still brings the text out. The loop ends on a stop, a cancellation, an error
 * or the end of the stream.
 */
#include "ZorvaUI/Arena/ArenaStream.hpp"

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

namespace zorva::ui {
namespace {

using namespace std::chrono_literals;

// The shortest wait for the next event while text is due.
constexpr std::chrono::microseconds shortestArenaWait = 1ms;

// Other events are folded into the outcome too, but do not by themselves lead to a show or a save.
bool isArenaDelta(const core::StreamEvent &event) {
    return std::holds_alternative<core::StreamEvent::TextDelta>(event.value()) ||
           std::holds_alternative<core::StreamEvent::ReasoningSummaryDelta>(event.value());
}

// Good for one run, since run moves the outcome out. The clock and the sink are held by reference
// and must outlive the loop; the throttle is a copy of its own.
class ArenaLoop {
public:
    ArenaLoop(const std::function<core::Date()> &clock, StreamThrottle throttle,
              const ArenaStreamSink &sink)
        : m_clock(clock)
        , m_throttle(throttle)
        , m_sink(sink) {
        // Taken before run asks for the stream, so the time to set up the request counts in the
        // timing.
        m_outcome.timing.startedAt = clock();
    }

    core::GenerationOutcome run(const core::InferenceOrchestrator &orchestrator,
                                core::GenerationRequest request, const std::stop_token &stop) {
        {
            // Dropped at the end of the block, which ends the request: the server sees the
            // connection close.
            auto events = orchestrator.stream(std::move(request));
            while (!stop.stop_requested()) {
                core::AsyncStream<core::StreamEvent>::Timed next;
                try {
                    // Without a limit nothing waits to go out, and the loop can block until an
                    // event or a stop.
                    if (const auto limit = waitLimit(m_clock())) {
                        next = events.next(stop, *limit);
                    } else {
                        next.element = events.next(stop);
                    }
                } catch (const core::CancellationError &) {
                    // Leaves without folding an error, so the outcome stays unterminated for the
                    // caller to close.
                    break;
                } catch (...) {
                    // A failure that arrives once a stop was requested is dropped, so a stopped
                    // stream is not reported as a failed one.
                    if (!stop.stop_requested()) {
                        m_outcome.apply(core::StreamEvent::error(
                                            core::ZorvaError::wrap(std::current_exception())),
                                        m_clock());
                    }
                    break;
                }
                if (next.timedOut) {
                    const auto now = m_clock();
                    showWhenDue(now);
                    saveWhenDue(now);
                } else if (next.element) {
                    handle(*next.element);
                } else {
                    // Neither a timeout nor an element: the stream has ended.
                    break;
                }
            }
        }
        // No last show or save happens here. Text that was not yet due is found only in the
        // returned outcome.
        return std::move(m_outcome);
    }

private:
    // How long to wait for the next event while text waits for the screen or the store.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> waitLimit(core::Date now) const {
        // Takes the nearer of the two due times. With a refresh due in 40 ms and a write in 900 ms
        // the result is 40 ms; with a refresh due now it is 1 ms; with nothing waiting it stays
        // empty.
        std::optional<std::chrono::nanoseconds> limit;
        if (m_unshown && m_sink.show) {
            limit = m_throttle.untilRefreshDue(now);
        }
        if (unsaved()) {
            limit = std::min<std::chrono::nanoseconds>(
                limit.value_or(std::chrono::nanoseconds::max()), m_throttle.untilWriteDue(now));
        }
        // A due time of zero would make the wait expire at once and the loop spin.
        if (limit) {
            limit = std::max<std::chrono::nanoseconds>(*limit, shortestArenaWait);
        }
        return limit;
    }

    void handle(const core::StreamEvent &event) {
        m_outcome.apply(event, m_clock());
        const auto tick = m_clock();
        // The start of the message goes to the sink at once, without asking the throttle.
        if (const auto *started = std::get_if<core::StreamEvent::MessageStarted>(&event.value())) {
            if (m_sink.identify) {
                m_sink.identify(started->start);
            }
            return;
        }
        if (!isArenaDelta(event)) {
            return;
        }
        m_unshown = true;
        showWhenDue(tick);
        saveWhenDue(tick);
    }

    void showWhenDue(core::Date now) {
        // The throttle is asked last, so it is not consulted while there is nothing new to show or
        // nowhere to show it.
        if (m_unshown && m_sink.show && m_throttle.refreshDue(now)) {
            m_unshown = false;
            m_sink.show(m_outcome.text, m_outcome.timing.timeToFirstToken);
        }
    }

    [[nodiscard]] bool unsaved() const {
        // Judged by the length of the text in bytes, not by its content.
        return m_sink.save && m_throttle.hasUnwritten(m_outcome.text.size(), 0);
    }

    void saveWhenDue(core::Date now) {
        if (m_sink.save && m_throttle.writeDue(now, m_outcome.text.size(), 0)) {
            m_sink.save(m_outcome.text);
        }
    }

    const std::function<core::Date()> &m_clock;
    StreamThrottle m_throttle;
    const ArenaStreamSink &m_sink;
    core::GenerationOutcome m_outcome;
    bool m_unshown = false;
};

} // namespace

core::GenerationOutcome streamArena(const core::InferenceOrchestrator &orchestrator,
                                    core::GenerationRequest request,
                                    const std::function<core::Date()> &clock,
                                    StreamThrottle throttle, const ArenaStreamSink &sink,
                                    const std::stop_token &stop) {
    return ArenaLoop(clock, throttle, sink).run(orchestrator, std::move(request), stop);
}

} // namespace zorva::ui
