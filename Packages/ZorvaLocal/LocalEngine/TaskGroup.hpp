#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zorva::local {

// The threads one owner starts: each can be stopped through the source `start` gives back, ended
// ones are joined as later ones start, and `stopAndJoin` (or the destructor) stops and joins the
// rest. Once stopped, the group starts nothing more.
class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { stopAndJoin(); }
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;

    // Runs `work` on a new thread; what it throws is dropped. The source is already stopped
    // when the group was.
    std::stop_source start(std::function<void(std::stop_token)> work);
    void stopAndJoin();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        bool seenEnded = false;
    };

    std::mutex m_mutex;
    std::list<Task> m_tasks;
    bool m_stopped = false;
};

} // namespace zorva::local
