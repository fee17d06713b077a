/*
 * Keeps observers by id and calls those whose tables a commit touched. A notify picks the matching
 * observers under the lock, then lists each call in `m_calls` and runs it with the lock released,
 * so that an observer can add or remove from inside its call. A removal erases the observer first
 * and then waits until no other thread has a call of it listed.
 */
#include "ZorvaPersistence/SQLite/ChangeObservers.hpp"

#include <algorithm>

namespace zorva::persistence {

// Ends one call of an observer registered in `m_calls`, also when the observer throws, and
// wakes the removers waiting for it.
class ChangeObservers::CallEnd {
public:
    CallEnd(ChangeObservers &registry, Id id)
        : m_registry(registry)
        , m_id(id) {}
    ~CallEnd() {
        {
            std::lock_guard lock(m_registry.m_mutex);
            auto &calls = m_registry.m_calls;
            // Erases one entry only: a nested notify on this thread can list the same pair twice,
            // and the outer call is still running.
            calls.erase(
                std::find(calls.begin(), calls.end(), std::pair(m_id, std::this_thread::get_id())));
        }
        m_registry.m_callEnded.notify_all();
    }
    CallEnd(const CallEnd &) = delete;
    CallEnd &operator=(const CallEnd &) = delete;

private:
    ChangeObservers &m_registry;
    Id m_id;
};

ChangeObservers::~ChangeObservers() {
    for (const auto &[id, observer] : m_observers) {
        if (observer->onEnd) {
            observer->onEnd();
        }
    }
}

ChangeObservers::Id ChangeObservers::add(std::set<std::string> tables,
                                         std::function<void()> onChange,
                                         std::function<void()> onEnd) {
    auto observer = std::make_shared<const Observer>(
        Observer{std::move(tables), std::move(onChange), std::move(onEnd)});
    std::lock_guard lock(m_mutex);
    const Id id = m_nextID++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void ChangeObservers::remove(Id id) {
    std::shared_ptr<const Observer> removed;
    {
        std::unique_lock lock(m_mutex);
        if (const auto found = m_observers.find(id); found != m_observers.end()) {
            removed = std::move(found->second);
            m_observers.erase(found);
        }
        const auto self = std::this_thread::get_id();
        // Calls on this thread don't count, since waiting for its own caller would never end: with
        // observer 3 running on threads A and B, a removal from A waits just for B. The caller
        // must not hold a lock that the observer needs to finish.
        m_callEnded.wait(lock, [&] {
            return std::none_of(m_calls.begin(), m_calls.end(), [&](const auto &call) {
                return call.first == id && call.second != self;
            });
        });
    }
    // `removed` goes here, outside the lock: what the observer holds may call back in.
}

void ChangeObservers::notify(const std::set<std::string> &modifiedTables) {
    std::vector<std::pair<Id, std::shared_ptr<const Observer>>> touched;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, observer] : m_observers) {
            const bool matches = std::any_of(
                modifiedTables.begin(), modifiedTables.end(),
                [&tables = observer->tables](const std::string &t) { return tables.contains(t); });
            if (matches) {
                touched.emplace_back(id, observer);
            }
        }
    }
    // Observers added meanwhile wait for the next commit; removed ones are skipped.
    for (const auto &[id, observer] : touched) {
        {
            // Checking and listing the call under one lock leaves no gap: a removal either comes
            // first and the call is skipped, or finds it listed and waits.
            std::lock_guard lock(m_mutex);
            if (!m_observers.contains(id)) {
                continue;
            }
            m_calls.emplace_back(id, std::this_thread::get_id());
        }
        const CallEnd ended(*this, id);
        observer->onChange();
    }
}

std::size_t ChangeObservers::count() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

} // namespace zorva::persistence
