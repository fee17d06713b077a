/*
 * Keeps secrets in a hash map behind one mutex, with keys and trimmed values prepared before the
 * lock is taken.
 */
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"

#include <algorithm>
#include <utility>

namespace zorva::core {

InMemoryCredentialStore::InMemoryCredentialStore(
    std::unordered_map<std::string, std::string> values)
    : m_values(std::move(values)) {}

std::optional<std::string> InMemoryCredentialStore::secret(std::string_view account) const {
    const std::string key(account);
    const std::lock_guard guard(m_lock);
    const auto found = m_values.find(key);
    if (found == m_values.end()) {
        return std::nullopt;
    }
    // The stored value is copied while the lock is held, so the result does not depend on later
    // changes to the map.
    return held(found->second);
}

void InMemoryCredentialStore::setSecret(std::string_view secret, std::string_view account) {
    // Throws on an empty secret before the map is touched, so an earlier entry survives.
    std::string value = storedForm(secret);
    std::string key(account);
    const std::lock_guard guard(m_lock);
    m_values.insert_or_assign(std::move(key), std::move(value));
}

void InMemoryCredentialStore::removeSecret(std::string_view account) {
    const std::string key(account);
    const std::lock_guard guard(m_lock);
    m_values.erase(key);
}

std::vector<std::string> InMemoryCredentialStore::accounts() const {
    const std::lock_guard guard(m_lock);
    std::vector<std::string> names;
    names.reserve(m_values.size());
    for (const auto &entry : m_values) {
        names.push_back(entry.first);
    }
    // The hash map has no useful order, so the ascending order promised by the interface is made
    // here.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zorva::core
