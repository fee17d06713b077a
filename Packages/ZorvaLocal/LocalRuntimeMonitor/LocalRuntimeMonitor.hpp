#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalGenerationMetrics.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorva::local {

// Keeps the most recent generation metrics and hands each new record to its subscribers. Safe
// to use from any thread; never waits.
class LocalRuntimeMonitor : public std::enable_shared_from_this<LocalRuntimeMonitor> {
public:
    explicit LocalRuntimeMonitor(std::int64_t capacity = 50);

    void record(const LocalGenerationMetrics &metrics);
    [[nodiscard]] std::optional<LocalGenerationMetrics> lastMetrics() const;
    [[nodiscard]] std::vector<LocalGenerationMetrics> history() const;
    // Every record made after this call, the newest 16 kept when the subscriber falls behind.
    // The monitor must be held by a shared pointer.
    [[nodiscard]] core::AsyncStream<LocalGenerationMetrics> updates();

    [[nodiscard]] std::size_t subscriberCount() const;

private:
    mutable std::mutex m_mutex;
    std::deque<LocalGenerationMetrics> m_recent;
    std::map<core::UUID, core::StreamContinuation<LocalGenerationMetrics>> m_observers;
    std::size_t m_capacity;
};

} // namespace zorva::local
