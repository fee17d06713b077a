#include "ZorvaLocal/LocalEngine/TaskGroup.hpp"

#include <atomic>

namespace zorva::local {

std::stop_source TaskGroup::start(std::function<void(std::stop_token)> work) {
    std::list<Task> ended;
    std::stop_source source;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped) {
            source.request_stop();
            return source;
        }
        // A task found ended at an earlier start is joined now: it has had the time since to
        // leave its thread, so the join does not wait on a thread that is still unwinding.
        for (auto task = m_tasks.begin(); task != m_tasks.end();) {
            const auto next = std::next(task);
            if (task->seenEnded) {
                ended.splice(ended.end(), m_tasks, task);
            } else if (task->ended->load(std::memory_order_acquire)) {
                task->seenEnded = true;
            }
            task = next;
        }
        auto flag = std::make_shared<std::atomic<bool>>(false);
        Task task{std::jthread([work = std::move(work), flag](std::stop_token stop) {
                      try {
                          work(std::move(stop));
                      } catch (...) {
                          // A task reports through its own result; nothing is left to tell here.
                      }
                      flag->store(true, std::memory_order_release);
                  }),
                  flag, false};
        source = task.thread.get_stop_source();
        m_tasks.push_back(std::move(task));
    }
    // Joined here, outside the lock.
    ended.clear();
    return source;
}

void TaskGroup::stopAndJoin() {
    std::list<Task> tasks;
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        tasks.swap(m_tasks);
    }
    for (auto &task : tasks) {
        task.thread.request_stop();
    }
    tasks.clear();
}

} // namespace zorva::local
