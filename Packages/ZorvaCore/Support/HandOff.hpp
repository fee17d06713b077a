#pragma once

#include <utility>

// Orders between threads that ThreadSanitizer cannot see by itself.
//
// A value that crosses threads through a queue built without the tool (Qt's event queue, its
// thread pool) is ordered by that queue's own lock, which the tool does not see: it takes the
// receiver's first touch of what the sender wrote for a race. In a build with the tool, a
// hand-off holds a lock the tool sees from before the value is queued until the queue has it,
// and the receiver takes that lock before it touches the value, so what the sender did up to
// the hand-off happens before what the receiver does from there. In any other build both are
// nothing and takingOver(f) is `f` itself.

#if defined(__SANITIZE_THREAD__)
#define ZORVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVA_THREAD_SANITIZER 1
#endif
#endif

namespace zorva::core {

#ifdef ZORVA_THREAD_SANITIZER

namespace detail {
void lockHandOff() noexcept;
void unlockHandOff() noexcept;
} // namespace detail

// Calls `send()`, which queues something for another thread and must not wait for any thread
// (a queued call, a pool job), as one step that the receiver's takeOver() comes after.
template <class Send>
decltype(auto) handOver(Send &&send) {
    struct Held {
        Held() { detail::lockHandOff(); }
        ~Held() { detail::unlockHandOff(); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
    } const held;
    return std::forward<Send>(send)();
}

// The receiver, before it touches what was handed over.
inline void takeOver() noexcept {
    detail::lockHandOff();
    detail::unlockHandOff();
}

// A callable that takes over before each call and before it is destroyed, so that its captures
// are the receiver's from the first touch, whether it runs or is dropped unrun.
template <class F>
class TakingOver {
public:
    explicit TakingOver(F f)
        : m_f(std::move(f)) {}
    TakingOver(const TakingOver &) = default;
    TakingOver(TakingOver &&) noexcept = default;
    TakingOver &operator=(const TakingOver &) = default;
    TakingOver &operator=(TakingOver &&) noexcept = default;
    ~TakingOver() { takeOver(); }

    template <class... Args>
    decltype(auto) operator()(Args &&...args) {
        takeOver();
        return m_f(std::forward<Args>(args)...);
    }

private:
    F m_f;
};

template <class F>
[[nodiscard]] TakingOver<F> takingOver(F f) {
    return TakingOver<F>(std::move(f));
}

#else

template <class Send>
decltype(auto) handOver(Send &&send) {
    return std::forward<Send>(send)();
}

inline void takeOver() noexcept {}

template <class F>
[[nodiscard]] F takingOver(F f) {
    return f;
}

#endif

} // namespace zorva::core
