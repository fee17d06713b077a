#pragma once

#include "ZorvaUI/Tests/TestRunner.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zorva::ui::testing {

// Holds every thread of the test runner's pool from its making until release(), so that a job
// queued meanwhile (a screen's first read) cannot start before the shot is taken.
class HeldRunner {
public:
    HeldRunner() {
        // One more job than the pool has threads: whatever the pool's size, a job queued after
        // these starts only once they are released.
        for (std::size_t i = 0; i <= testRunner()->threadCount(); ++i) {
            testRunner()->start([gate = m_gate] {
                std::unique_lock lock(gate->mutex);
                gate->changed.wait(lock, [&] { return gate->open; });
            });
        }
    }
    ~HeldRunner() { release(); }
    HeldRunner(const HeldRunner &) = delete;
    HeldRunner &operator=(const HeldRunner &) = delete;

    void release() {
        {
            const std::lock_guard lock(m_gate->mutex);
            m_gate->open = true;
        }
        m_gate->changed.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

} // namespace zorva::ui::testing
