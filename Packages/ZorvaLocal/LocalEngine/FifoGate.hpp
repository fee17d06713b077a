#pragma once

#include "ZorvaCore/Support/Cancellation.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>

namespace zorva::local {

// A turn that one caller holds at a time and that passes straight to the longest waiter, so no
// later caller overtakes an earlier one. It lives under its owner's lock and waits on the
// owner's condition; a mutex alone would not keep arrival order.
class FifoGate {
public:
    // Returns holding the gate. `beforeWaiting` runs (under the lock) only when the caller has
    // to wait. Throws CancellationError, leaving no trace, when `stop` ends the wait.
    template <class BeforeWaiting>
    void acquire(std::unique_lock<std::mutex> &lock, std::condition_variable_any &changed,
                 const std::stop_token &stop, BeforeWaiting &&beforeWaiting);
    // Hands the gate to the first waiter, or frees it.
    void release(std::condition_variable_any &changed);

    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }
    [[nodiscard]] std::size_t waiterCount() const noexcept { return m_waiters.size(); }

private:
    void giveUp(std::uint64_t ticket, std::condition_variable_any &changed);

    bool m_busy = false;
    std::uint64_t m_nextTicket = 0;
    std::deque<std::uint64_t> m_waiters;
    std::set<std::uint64_t> m_handedOver;
};

template <class BeforeWaiting>
void FifoGate::acquire(std::unique_lock<std::mutex> &lock, std::condition_variable_any &changed,
                       const std::stop_token &stop, BeforeWaiting &&beforeWaiting) {
    if (!m_busy) {
        m_busy = true;
        return;
    }
    const auto ticket = m_nextTicket++;
    m_waiters.push_back(ticket);
    beforeWaiting();
    if (!changed.wait(lock, stop, [&] { return m_handedOver.contains(ticket); })) {
        giveUp(ticket, changed);
        throw core::CancellationError();
    }
    m_handedOver.erase(ticket);
}

} // namespace zorva::local
