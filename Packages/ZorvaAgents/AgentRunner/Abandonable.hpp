#pragma once

#include "ZorvaAgents/AgentRunner/OperationKeeper.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

// Waiting for an operation the engine does not control (a tool's work, the user's answer, a place
// in the approval queue) without being held by it: the operation runs on a thread of the keeper,
// and the caller waits only until it delivers, the time-out runs out or the caller is stopped.
// An operation left behind is asked to stop and never waited for; what it gives later is dropped.
namespace zorva::agents::Abandonable {

// The longest time-out taken: one day.
inline constexpr double maxTimeout = 86'400;

// The outcome of a wait with a time-out.
template <class T>
class Timed {
public:
    struct TimedOut {};
    struct Abandoned {};

    [[nodiscard]] static Timed value(T result) { return Timed(std::move(result)); }
    [[nodiscard]] static Timed timedOut() { return Timed(TimedOut{}); }
    [[nodiscard]] static Timed abandoned() { return Timed(Abandoned{}); }

    // The operation's result when it finished first.
    [[nodiscard]] const T *result() const { return std::get_if<T>(&m_value); }
    [[nodiscard]] bool isTimedOut() const { return std::holds_alternative<TimedOut>(m_value); }
    [[nodiscard]] bool isAbandoned() const { return std::holds_alternative<Abandoned>(m_value); }

private:
    template <class Case>
    explicit Timed(Case outcome)
        : m_value(std::move(outcome)) {}

    std::variant<T, TimedOut, Abandoned> m_value;
};

// Where the waiting caller, the operation and the caller's stop meet; the first outcome wins.
template <class T>
class Gate {
public:
    // The first outcome is kept; absent stands for the caller's stop.
    void resume(std::optional<T> outcome) {
        {
            std::lock_guard lock(m_mutex);
            if (m_done) {
                return;
            }
            m_done = true;
            m_outcome = std::move(outcome);
        }
        m_arrived.notify_all();
    }

    // Waits until an outcome arrives, the caller is stopped or `timeout` seconds pass (absent:
    // no limit). The outcome, or absent when none came first.
    std::optional<std::optional<T>> wait(const std::stop_token &stop,
                                         std::optional<double> timeout) {
        std::unique_lock lock(m_mutex);
        const auto arrived = [this] { return m_done; };
        if (timeout) {
            const auto nanoseconds =
                static_cast<std::int64_t>(std::clamp(*timeout, 0.0, maxTimeout) * 1'000'000'000.0);
            m_arrived.wait_for(lock, stop, std::chrono::nanoseconds(nanoseconds), arrived);
        } else {
            m_arrived.wait(lock, stop, arrived);
        }
        if (!m_done) {
            return std::nullopt;
        }
        return std::move(m_outcome);
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_arrived;
    std::optional<T> m_outcome;
    bool m_done = false;
};

namespace detail {

// Starts `operation` on the keeper; the gate hears its result, the source stops it.
template <class T, class Operation>
std::pair<std::shared_ptr<Gate<T>>, std::stop_source> launch(Operation operation,
                                                             OperationKeeper &keeper) {
    auto gate = std::make_shared<Gate<T>>();
    std::stop_source stop;
    keeper.start(stop, [gate, operation = std::move(operation)](std::stop_token token) mutable {
        gate->resume(operation(std::move(token)));
    });
    return {std::move(gate), std::move(stop)};
}

} // namespace detail

// Runs `operation` (called with a stop token, returning T, never throwing) and gives its result,
// or absent as soon as `stop` is requested. The operation is always started, even for a caller
// already stopped.
template <class T, class Operation>
[[nodiscard]] std::optional<T> run(Operation operation, const std::stop_token &stop,
                                   OperationKeeper &keeper = OperationKeeper::shared()) {
    auto [gate, source] = detail::launch<T>(std::move(operation), keeper);
    auto outcome = gate->wait(stop, std::nullopt);
    if (!outcome || !*outcome) {
        gate->resume(std::nullopt);
        source.request_stop();
        return std::nullopt;
    }
    return std::move(*outcome);
}

// As run(), also giving up after `timeout` seconds (absent: none; negative counts as 0, more
// than a day as a day). A caller's stop wins over a time-out that runs out with it.
template <class T, class Operation>
[[nodiscard]] Timed<T> run(std::optional<double> timeout, Operation operation,
                           const std::stop_token &stop,
                           OperationKeeper &keeper = OperationKeeper::shared()) {
    auto [gate, source] = detail::launch<T>(std::move(operation), keeper);
    auto outcome = gate->wait(stop, timeout);
    if (outcome && *outcome) {
        return Timed<T>::value(std::move(**outcome));
    }
    gate->resume(std::nullopt);
    source.request_stop();
    return stop.stop_requested() ? Timed<T>::abandoned() : Timed<T>::timedOut();
}

} // namespace zorva::agents::Abandonable
