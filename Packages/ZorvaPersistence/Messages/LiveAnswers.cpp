/*
 * Guards the set of live ids with one mutex, held for the whole of each call, so threads can share
 * it.
 */
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"

namespace zorva::persistence {

void LiveAnswers::insert(std::string_view id) {
    const std::lock_guard lock(m_mutex);
    m_ids.emplace(id);
}

void LiveAnswers::erase(std::string_view id) {
    const std::lock_guard lock(m_mutex);
    // An id that is not in the set is ignored.
    if (const auto it = m_ids.find(id); it != m_ids.end()) {
        m_ids.erase(it);
    }
}

std::vector<std::string> LiveAnswers::ids() const {
    const std::lock_guard lock(m_mutex);
    // A copy, so the caller can read it without the lock.
    return {m_ids.begin(), m_ids.end()};
}

} // namespace zorva::persistence
