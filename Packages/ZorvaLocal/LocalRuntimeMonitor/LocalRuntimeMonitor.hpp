#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalGenerationMetrics.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace zorva::local {

// Keeps the most recent generation metrics and hands each new record to its subscribers. Safe
// to use from any thread; only awaitRecord waits.
class LocalRuntimeMonitor : public std::enable_shared_from_this<LocalRuntimeMonitor> {
public:
    explicit LocalRuntimeMonitor(std::int64_t capacity = 50);

    void record(const LocalGenerationMetrics &metrics);
    [[nodiscard]] std::optional<LocalGenerationMetrics> lastMetrics() const;
    // The kept record with this id, waiting up to `seconds` for it to be made (a generation
    // that was just stopped records once its runtime has let go); absent when none came in time
    // or `stop` ended the wait.
    [[nodiscard]] std::optional<LocalGenerationMetrics>
    awaitRecord(const core::UUID &id, double seconds, const std::stop_token &stop = {}) const;
    [[nodiscard]] std::vector<LocalGenerationMetrics> history() const;
    // Every record made after this call, the newest 16 kept when the subscriber falls behind.
    // The monitor must be held by a shared pointer.
    [[nodiscard]] core::AsyncStream<LocalGenerationMetrics> updates();

    [[nodiscard]] std::size_t subscriberCount() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_recorded;
    std::deque<LocalGenerationMetrics> m_recent;
    std::map<core::UUID, core::StreamContinuation<LocalGenerationMetrics>> m_observers;
    std::size_t m_capacity;
};

} // namespace zorva::local
