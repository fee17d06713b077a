#pragma once

#include <cstdint>
#include <mutex>

namespace zorva::local {

// A job's bytes done (bytes of the plan present in staging plus bytes transferred since),
// shared by the coordinator, the worker and a transport's callbacks; each access takes the lock.
class ByteMeter {
public:
    explicit ByteMeter(std::int64_t value = 0)
        : m_value(value) {}
    [[nodiscard]] std::int64_t value() const {
        const std::lock_guard lock(m_lock);
        return m_value;
    }
    void set(std::int64_t value) {
        const std::lock_guard lock(m_lock);
        m_value = value;
    }

private:
    mutable std::mutex m_lock;
    std::int64_t m_value;
};

// A switch shared by a job's worker and its transfers, false when made; each access takes the
// lock. The run's streaming-only switch only ever goes from false to true.
class Flag {
public:
    [[nodiscard]] bool value() const {
        const std::lock_guard lock(m_lock);
        return m_value;
    }
    void set(bool value) {
        const std::lock_guard lock(m_lock);
        m_value = value;
    }

private:
    mutable std::mutex m_lock;
    bool m_value = false;
};

} // namespace zorva::local
