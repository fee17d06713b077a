#pragma once

#include "ZorvaCore/Support/Cancellation.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zorva::core {

// What a stream keeps when its consumer falls behind.
enum class StreamBuffering {
    unbounded,     // every element
    newestOnly,    // only the newest undelivered element
};

namespace detail {

template <class T>
class StreamChannel {
public:
    explicit StreamChannel(StreamBuffering buffering)
        : m_buffering(buffering) {}

    // False once the consumer has gone or the stream has finished.
    bool yield(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_finished || m_terminated) {
                return false;
            }
            if (m_buffering == StreamBuffering::newestOnly) {
                m_buffer.clear();
            }
            m_buffer.push_back(std::move(value));
        }
        m_ready.notify_one();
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
        }
        m_ready.notify_one();
    }

    std::optional<T> next(const std::stop_token &stop) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, stop, [&] { return !m_buffer.empty() || m_finished; });
        if (!m_buffer.empty()) {
            T value = std::move(m_buffer.front());
            m_buffer.pop_front();
            return value;
        }
        if (!m_finished) {
            throw CancellationError(); // the consumer's own stop
        }
        if (m_failure) {
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        }
        return std::nullopt;
    }

    // The consumer is gone: later yields are dropped. Returns the termination handler to run.
    std::function<void()> terminate() {
        std::lock_guard lock(m_mutex);
        m_terminated = true;
        m_buffer.clear();
        return std::exchange(m_onTermination, nullptr);
    }

    void setOnTermination(std::function<void()> handler) {
        std::unique_lock lock(m_mutex);
        if (m_terminated) {
            lock.unlock();
            if (handler) {
                handler();
            }
            return;
        }
        m_onTermination = std::move(handler);
    }

    bool isTerminated() const {
        std::lock_guard lock(m_mutex);
        return m_terminated;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<T> m_buffer;
    StreamBuffering m_buffering;
    bool m_finished = false;
    bool m_terminated = false;
    std::exception_ptr m_failure;
    std::function<void()> m_onTermination;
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
    // Runs once, on the consumer's thread, when the consumer drops or cancels the stream.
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
// thread, joins it.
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
            try {
                producer(continuation, stop);
                continuation.finish();
            } catch (...) {
                continuation.fail(std::current_exception());
            }
        });
    }

    struct Pair;
    [[nodiscard]] static Pair makeStream(StreamBuffering buffering = StreamBuffering::unbounded);

    AsyncStream(AsyncStream &&) noexcept = default;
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

    // Ends the stream from the consumer's side: the producer is asked to stop and joined.
    void cancel() {
        if (!m_channel) {
            return;
        }
        if (auto handler = m_channel->terminate()) {
            handler();
        }
        if (m_producer.joinable()) {
            m_producer.request_stop();
            m_producer.join();
        }
        m_channel.reset();
    }

    [[nodiscard]] bool isValid() const { return m_channel != nullptr; }

private:
    std::shared_ptr<detail::StreamChannel<T>> m_channel;
    std::jthread m_producer;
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
