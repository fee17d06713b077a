#include "ZorvaPersistence/SQLite/ChangeObservers.hpp"

#include <algorithm>

namespace zorva::persistence {

ChangeObservers::~ChangeObservers() {
    for (auto &[id, observer] : m_observers) {
        if (observer.onEnd) {
            observer.onEnd();
        }
    }
}

ChangeObservers::Id ChangeObservers::add(std::set<std::string> tables,
                                         std::function<void()> onChange,
                                         std::function<void()> onEnd) {
    std::lock_guard lock(m_mutex);
    const Id id = m_nextID++;
    m_observers.emplace(id, Observer{std::move(tables), std::move(onChange), std::move(onEnd)});
    return id;
}

void ChangeObservers::remove(Id id) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

void ChangeObservers::notify(const std::set<std::string> &modifiedTables) {
    std::lock_guard lock(m_mutex);
    for (auto &[id, observer] : m_observers) {
        const bool touched =
            std::any_of(modifiedTables.begin(), modifiedTables.end(),
                        [&](const std::string &t) { return observer.tables.contains(t); });
        if (touched) {
            observer.onChange();
        }
    }
}

std::size_t ChangeObservers::count() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

} // namespace zorva::persistence
