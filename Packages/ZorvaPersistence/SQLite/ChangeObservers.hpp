#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    // it must not block, and may add and remove observers, itself included. `onEnd` runs once
    // when the registry goes away first.
    [[nodiscard]] Id add(std::set<std::string> tables, std::function<void()> onChange,
                         std::function<void()> onEnd);
    // After this returns the observer is never called again: a call of it under way on another
    // thread has ended by then. (A call on this thread, the observer removing itself, goes on.)
    void remove(Id id);

    // Calls the observers of the modified tables, without holding the registry's lock.
    void notify(const std::set<std::string> &modifiedTables);

    [[nodiscard]] std::size_t count() const;

private:
    struct Observer {
        std::set<std::string> tables;
        std::function<void()> onChange;
        std::function<void()> onEnd;
    };
    class CallEnd;

    mutable std::mutex m_mutex;
    std::condition_variable m_callEnded;
    // Shared with a notify that is calling the observer, so a removal during the call leaves
    // the observer intact until the call returns.
    std::map<Id, std::shared_ptr<const Observer>> m_observers;
    // The calls under way: which observer, on which thread.
    std::vector<std::pair<Id, std::thread::id>> m_calls;
    Id m_nextID = 1;
};

} // namespace zorva::persistence
