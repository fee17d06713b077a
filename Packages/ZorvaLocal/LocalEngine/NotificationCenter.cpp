/*
 * Passes posted names to the streams registered under them, with one mutex guarding the list of
 * observers.
 */
#include "ZorvaLocal/LocalEngine/NotificationCenter.hpp"

namespace zorva::local {

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    static const auto center = std::make_shared<NotificationCenter>();
    return center;
}

void NotificationCenter::post(std::string_view name) {
    // The lock is held while yielding, so no registration can change the range being walked.
    const std::lock_guard lock(m_mutex);
    // Ended streams are dropped here rather than by their consumers, which may outlive us.
    std::erase_if(m_observers, [](const auto &entry) { return entry.second.isTerminated(); });
    const auto [first, last] = m_observers.equal_range(name);
    for (auto observer = first; observer != last; ++observer) {
        observer->second.yield(observer->first);
    }
}

core::AsyncStream<std::string> NotificationCenter::notifications(std::string_view name) {
    auto [stream, continuation] = core::AsyncStream<std::string>::makeStream();
    const std::lock_guard lock(m_mutex);
    // Pruning here too keeps ended streams from piling up under names that are rarely posted.
    std::erase_if(m_observers, [](const auto &entry) { return entry.second.isTerminated(); });
    m_observers.emplace(std::string(name), std::move(continuation));
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
}

} // namespace zorva::local
