#pragma once

#include "ZorvaCore/Support/Cancellation.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace zorva::core {

// What a stream keeps when its consumer falls behind.
enum class StreamBuffering {
    unbounded,  // every element
    newestOnly, // only the newest undelivered element
    newest16,   // the newest 16 undelivered elements
};

namespace detail {

// A hint to the processor that this thread is spinning.
inline void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <class T>
class StreamChannel {
public:
    explicit StreamChannel(StreamBuffering buffering)
        : m_buffering(buffering) {}

    // False once the consumer has gone or the stream has finished.
    bool yield(T value) {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished || m_terminated.load(std::memory_order_relaxed)) {
                return false;
            }
            if (m_buffering == StreamBuffering::newestOnly) {
                m_buffer.clear();
            } else if (m_buffering == StreamBuffering::newest16 && m_buffer.size() >= 16) {
                m_buffer.erase(m_buffer.begin());
            }
            m_buffer.push_back(std::move(value));
            m_pending.store(true, std::memory_order_release);
            // One wake-up is enough: the consumer finds everything buffered by then.
            wake = std::exchange(m_consumerWaiting, false);
        }
        // A consumer that is not waiting finds the element when it next looks.
        if (wake) {
            m_ready.notify_one();
        }
        return true;
    }

    void finish(std::exception_ptr failure) {
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) {
                return;
            }
            m_finished = true;
            m_failure = std::move(failure);
            m_pending.store(true, std::memory_order_release);
        }
        m_ready.notify_one();
    }

    // Consumer side only. Takes everything buffered under one lock and hands it out from there,
    // so a fast producer and its consumer do not meet at the lock for every element. The two
    // buffers trade places and keep their capacity, so a stream in full flow allocates nothing.
    // Absent once the stream was terminated, from whichever thread. With a `timeout`, a wait
    // that outlasts it returns absent with `*timedOut` set.
    std::optional<T> next(const std::stop_token &stop,
                          std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
                          bool *timedOut = nullptr) {
        if (m_terminated.load(std::memory_order_acquire)) {
            m_taken.clear();
            m_nextTaken = 0;
            return std::nullopt;
        }
        if (m_nextTaken < m_taken.size()) {
            return takeFirst();
        }
        m_taken.clear();
        m_nextTaken = 0;
        // A producer in full flow has the next element ready within a moment: looking again
        // for that long costs less than falling asleep and being woken for every element.
        for (int spin = 0; spin < spinLimit && !m_pending.load(std::memory_order_acquire); ++spin) {
            spinPause();
        }
        std::unique_lock lock(m_mutex);
        const auto ready = [&] {
            return !m_buffer.empty() || m_finished || m_terminated.load(std::memory_order_relaxed);
        };
        if (!ready()) {
            m_consumerWaiting = true;
            const bool arrived = timeout ? m_ready.wait_until(lock, stop, deadline(*timeout), ready)
                                         : m_ready.wait(lock, stop, ready);
            m_consumerWaiting = false;
            if (!arrived && !stop.stop_requested() && timedOut != nullptr) {
                *timedOut = true;
                return std::nullopt;
            }
        }
        if (m_terminated.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        if (!m_buffer.empty()) {
            m_taken.swap(m_buffer);
            m_pending.store(m_finished, std::memory_order_relaxed);
            lock.unlock();
            return takeFirst();
        }
        if (!m_finished) {
            throw CancellationError(); // the consumer's own stop
        }
        if (m_failure) {
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        }
        return std::nullopt;
    }

    // The consumer is gone or cancelled, from any thread: later yields are dropped and a waiting
    // consumer wakes to the end. Returns the termination handler to run, the first time only.
    // What the consumer has already taken stays its own, to be dropped by its next look.
    std::function<void()> terminate() {
        std::function<void()> handler;
        std::vector<T> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (m_terminated.load(std::memory_order_relaxed)) {
                return nullptr;
            }
            m_terminated.store(true, std::memory_order_release);
            m_pending.store(true, std::memory_order_release);
            dropped.swap(m_buffer);
            handler = std::exchange(m_onTermination, nullptr);
        }
        m_ready.notify_all();
        return handler;
    }

    void setOnTermination(std::function<void()> handler) {
        std::unique_lock lock(m_mutex);
        if (m_terminated.load(std::memory_order_relaxed)) {
            lock.unlock();
            if (handler) {
                handler();
            }
            return;
        }
        m_onTermination = std::move(handler);
    }

    bool isTerminated() const { return m_terminated.load(std::memory_order_acquire); }

private:
    T takeFirst() { return std::move(m_taken[m_nextTaken++]); }

    // Now plus `timeout`, the clock's end at most.
    static std::chrono::steady_clock::time_point deadline(std::chrono::nanoseconds timeout) {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now();
        const auto room =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
        return timeout >= room ? Clock::time_point::max()
                               : now + std::chrono::duration_cast<Clock::duration>(timeout);
    }

    // Spins of the consumer before it sleeps: a few microseconds at most.
    static constexpr int spinLimit = 128;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::vector<T> m_buffer;
    StreamBuffering m_buffering;
    bool m_consumerWaiting = false;
    bool m_finished = false;
    // Written under the lock; read without it by the consumer's first look and by isTerminated().
    std::atomic<bool> m_terminated = false;
    // Set with each element and at the end, cleared when the consumer takes the buffer: lets
    // the consumer look without the lock.
    std::atomic<bool> m_pending = false;
    std::exception_ptr m_failure;
    std::function<void()> m_onTermination;

    // Elements the consumer has taken out of the buffer, handed out from `m_nextTaken` on. Only
    // the consumer touches them, on a cache line of their own so that its progress does not
    // disturb the producer.
    alignas(64) std::vector<T> m_taken;
    std::size_t m_nextTaken = 0;
};

} // namespace detail

// The producer's end of a stream. Copies share one stream.
template <class T>
class StreamContinuation {
public:
    // Hands one element to the consumer; false once the consumer has gone or the stream ended,
    // a sign for the producer to stop.
    bool yield(T value) const { return m_channel->yield(std::move(value)); }
    // Ends the stream; `next()` returns absent once the buffer is drained.
    void finish() const { m_channel->finish(nullptr); }
    // Ends the stream with a failure that `next()` rethrows after the buffer is drained.
    void fail(std::exception_ptr failure) const { m_channel->finish(std::move(failure)); }
    // Runs once, on the thread that drops or cancels the stream, when that happens. It must not
    // cancel or drop that stream itself.
    void onTermination(std::function<void()> handler) const {
        m_channel->setOnTermination(std::move(handler));
    }
    [[nodiscard]] bool isTerminated() const { return m_channel->isTerminated(); }

private:
    template <class>
    friend class AsyncStream;
    explicit StreamContinuation(std::shared_ptr<detail::StreamChannel<T>> channel)
        : m_channel(std::move(channel)) {}
    std::shared_ptr<detail::StreamChannel<T>> m_channel;
};

// A single-consumer asynchronous sequence. Either fed by a producer thread that the stream owns
// (`AsyncStream(producer)`), or by a continuation handed to some other owner (`makeStream`).
// Dropping or cancelling the stream requests stop on its producer and, for an owned producer
// thread, joins it. next() belongs to one consumer thread; cancel() may come from any thread
// while the stream exists.
template <class T>
class AsyncStream {
public:
    using Continuation = StreamContinuation<T>;
    // Runs on the stream's own thread. Returning finishes the stream; throwing fails it.
    using Producer = std::function<void(const Continuation &, std::stop_token)>;

    AsyncStream() = default;

    explicit AsyncStream(Producer producer, StreamBuffering buffering = StreamBuffering::unbounded)
        : m_channel(std::make_shared<detail::StreamChannel<T>>(buffering)) {
        auto channel = m_channel;
        m_producer = std::jthread([channel, producer = std::move(producer)](std::stop_token stop) {
            const Continuation continuation(channel);
            std::exception_ptr failure;
            try {
                producer(continuation, stop);
            } catch (...) {
                failure = std::current_exception();
            }
            // Handed over only once the catch has let go of the exception, so that the consumer
            // holds the last reference and destroys it after its own reads, not this thread.
            if (failure) {
                continuation.fail(std::move(failure));
            } else {
                continuation.finish();
            }
        });
    }

    struct Pair;
    [[nodiscard]] static Pair makeStream(StreamBuffering buffering = StreamBuffering::unbounded);

    AsyncStream(AsyncStream &&other) noexcept
        : m_channel(std::move(other.m_channel))
        , m_producer(std::move(other.m_producer)) {}
    AsyncStream &operator=(AsyncStream &&other) noexcept {
        if (this != &other) {
            cancel();
            m_channel = std::move(other.m_channel);
            m_producer = std::move(other.m_producer);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { cancel(); }

    // Blocks for the next element; absent at the end; rethrows the producer's failure.
    [[nodiscard]] std::optional<T> next() { return next(std::stop_token{}); }
    // As next(), but gives up with CancellationError when `stop` is requested while waiting.
    [[nodiscard]] std::optional<T> next(const std::stop_token &stop) {
        if (!m_channel) {
            return std::nullopt;
        }
        return m_channel->next(stop);
    }

    // What a wait with a time limit found.
    struct Timed {
        // Absent at the end of the stream, or when the wait timed out.
        std::optional<T> element;
        // Nothing came within the limit; the stream goes on.
        bool timedOut = false;
    };
    // As next(stop), but waits at most `timeout` for an element.
    [[nodiscard]] Timed next(const std::stop_token &stop, std::chrono::nanoseconds timeout) {
        Timed timed;
        if (m_channel) {
            timed.element = m_channel->next(stop, timeout, &timed.timedOut);
        }
        return timed;
    }

    // Ends the stream, from any thread: a consumer waiting in next() wakes to the end, the
    // termination handler runs, and the producer is asked to stop and joined. Returns after all
    // of that, also when another thread's cancel() got there first.
    void cancel() {
        if (!m_channel) {
            return;
        }
        // Held throughout, so that the destructor's own cancel() waits for one still running
        // on another thread.
        const std::lock_guard ending(m_ending);
        if (auto handler = m_channel->terminate()) {
            handler();
        }
        if (m_producer.joinable()) {
            m_producer.request_stop();
            m_producer.join();
        }
    }

    // False for an empty stream and once the stream was cancelled.
    [[nodiscard]] bool isValid() const { return m_channel && !m_channel->isTerminated(); }

private:
    // Neither changes after construction but by moving, which only the owner does.
    std::shared_ptr<detail::StreamChannel<T>> m_channel;
    std::jthread m_producer;
    std::mutex m_ending;
};

template <class T>
struct AsyncStream<T>::Pair {
    AsyncStream<T> stream;
    StreamContinuation<T> continuation;
};

template <class T>
typename AsyncStream<T>::Pair AsyncStream<T>::makeStream(StreamBuffering buffering) {
    AsyncStream<T> stream;
    stream.m_channel = std::make_shared<detail::StreamChannel<T>>(buffering);
    StreamContinuation<T> continuation(stream.m_channel);
    return Pair{std::move(stream), std::move(continuation)};
}

} // namespace zorva::core
