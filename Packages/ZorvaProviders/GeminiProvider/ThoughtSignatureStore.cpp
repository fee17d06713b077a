/*
 * Keeps signatures in a map for lookup and their identifiers in a queue for eviction, both changed
 * under one lock so that they hold the same identifiers.
 */
#include "ZorvaProviders/GeminiProvider/ThoughtSignatureStore.hpp"

#include <utility>

namespace zorva::providers {

ThoughtSignatureStore &ThoughtSignatureStore::shared() {
    static ThoughtSignatureStore store;
    return store;
}

void ThoughtSignatureStore::store(std::string signature, const std::string &identifier) {
    const std::lock_guard lock(m_lock);
    // Only a new identifier joins the queue. Queuing a known one again would let its older place
    // evict the fresh signature.
    auto [entry, inserted] = m_values.try_emplace(identifier);
    entry->second = std::move(signature);
    if (inserted)
        m_order.push_back(identifier);
    while (m_order.size() > capacity) {
        m_values.erase(m_order.front());
        m_order.pop_front();
    }
}

std::optional<std::string> ThoughtSignatureStore::signature(std::string_view identifier) const {
    const std::lock_guard lock(m_lock);
    const auto entry = m_values.find(std::string(identifier));
    if (entry == m_values.end())
        return std::nullopt;
    return entry->second;
}

std::size_t ThoughtSignatureStore::count() const {
    const std::lock_guard lock(m_lock);
    return m_values.size();
}

} // namespace zorva::providers
