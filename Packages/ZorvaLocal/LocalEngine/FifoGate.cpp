/*
 * Passes a turn on, or withdraws a waiter. m_busy stays true during a hand-over, so a newcomer
 * queues instead of slipping in.
 */
#include "ZorvaLocal/LocalEngine/FifoGate.hpp"

#include <algorithm>

namespace zorva::local {

void FifoGate::release(std::condition_variable_any &changed) {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    m_handedOver.insert(m_waiters.front());
    m_waiters.pop_front();
    // All are woken because each waiter checks for its own ticket.
    changed.notify_all();
}

void FifoGate::giveUp(std::uint64_t ticket, std::condition_variable_any &changed) {
    if (m_handedOver.erase(ticket) > 0) {
        release(changed); // it was this caller's turn: pass it on
        return;
    }
    std::erase(m_waiters, ticket);
}

} // namespace zorva::local
