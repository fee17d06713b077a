#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zorva::persistence {

// The observers of one writer's committed changes. Shared with the observations so that one
// can end itself after its writer is gone; destroying the registry ends every observation.
class ChangeObservers {
public:
    using Id = std::uint64_t;

    ChangeObservers() = default;
    ~ChangeObservers();
    ChangeObservers(const ChangeObservers &) = delete;
    ChangeObservers &operator=(const ChangeObservers &) = delete;

    // `onChange` runs on the writer's thread after each commit that modified one of `tables`;
    // it must not block. `onEnd` runs once when the registry goes away first.
    [[nodiscard]] Id add(std::set<std::string> tables, std::function<void()> onChange,
                         std::function<void()> onEnd);
    // After this returns the observer is never called again.
    void remove(Id id);

    void notify(const std::set<std::string> &modifiedTables);

    [[nodiscard]] std::size_t count() const;

private:
    struct Observer {
        std::set<std::string> tables;
        std::function<void()> onChange;
        std::function<void()> onEnd;
    };
    mutable std::mutex m_mutex;
    std::map<Id, Observer> m_observers;
    Id m_nextID = 1;
};

} // namespace zorva::persistence
