/*
 * Counts active, cached and peak bytes per accounting object and offers the same operations for
 * the whole process. Each object enters itself in a shared registry on construction and leaves it
 * on destruction, and the process-wide functions walk that list. They take the registry's mutex
 * first and an object's own mutex second; code that takes both must keep this order.
 */
#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<MemoryAccounting *> live;
    std::optional<std::int64_t> cacheLimit;
};

// Built on first use, so objects created during static initialisation find it ready, and it
// outlives any static object whose constructor called it.
Registry &registry() {
    static Registry instance;
    return instance;
}

} // namespace

MemoryAccounting::MemoryAccounting() {
    auto &shared = registry();
    const std::lock_guard lock(shared.mutex);
    // A limit set for the process earlier also applies to objects created later.
    m_cacheLimit = shared.cacheLimit;
    shared.live.push_back(this);
}

MemoryAccounting::~MemoryAccounting() {
    auto &shared = registry();
    // Waits for a process-wide pass to end, so no pass touches a destroyed object.
    const std::lock_guard lock(shared.mutex);
    std::erase(shared.live, this);
}

MemoryFigures MemoryAccounting::processFigures() {
    auto &shared = registry();
    const std::lock_guard lock(shared.mutex);
    MemoryFigures total;
    for (const auto *accounting : shared.live) {
        const auto figures = accounting->figures();
        total.activeBytes += figures.activeBytes;
        total.cacheBytes += figures.cacheBytes;
        // Peaks are added even if reached at different times: two objects that each peaked at 100
        // bytes give 200.
        total.peakBytes += figures.peakBytes;
    }
    return total;
}

void MemoryAccounting::resetProcessPeak() {
    auto &shared = registry();
    const std::lock_guard lock(shared.mutex);
    for (auto *accounting : shared.live) {
        accounting->resetPeak();
    }
}

void MemoryAccounting::setProcessCacheLimit(std::optional<std::int64_t> bytes) {
    auto &shared = registry();
    const std::lock_guard lock(shared.mutex);
    shared.cacheLimit = bytes;
    for (auto *accounting : shared.live) {
        accounting->setCacheLimit(bytes);
    }
}

void MemoryAccounting::clearProcessCache() {
    auto &shared = registry();
    const std::lock_guard lock(shared.mutex);
    for (auto *accounting : shared.live) {
        // The releaser runs without m_mutex held, so it may call removeCache. It must not call
        // setReleaser or create an accounting, which would wait for mutexes held here.
        const std::lock_guard releasing(accounting->m_releaserMutex);
        if (accounting->m_releaser) {
            accounting->m_releaser();
        }
    }
}

void MemoryAccounting::setReleaser(std::function<void()> releaser) {
    // Waits for a running releaser, so the old one is no longer in use once this returns.
    const std::lock_guard lock(m_releaserMutex);
    m_releaser = std::move(releaser);
}

void MemoryAccounting::addActive(std::int64_t bytes) {
    const std::lock_guard lock(m_mutex);
    m_figures.activeBytes += bytes;
    m_figures.peakBytes = std::max(m_figures.peakBytes, m_figures.activeBytes);
}

void MemoryAccounting::removeActive(std::int64_t bytes) {
    const std::lock_guard lock(m_mutex);
    m_figures.activeBytes -= bytes;
}

void MemoryAccounting::activeToCache(std::int64_t bytes) {
    const std::lock_guard lock(m_mutex);
    // Active bytes only fall here, so the peak needs no update.
    m_figures.activeBytes -= bytes;
    m_figures.cacheBytes += bytes;
}

void MemoryAccounting::cacheToActive(std::int64_t bytes) {
    const std::lock_guard lock(m_mutex);
    m_figures.cacheBytes -= bytes;
    m_figures.activeBytes += bytes;
    m_figures.peakBytes = std::max(m_figures.peakBytes, m_figures.activeBytes);
}

void MemoryAccounting::removeCache(std::int64_t bytes) {
    const std::lock_guard lock(m_mutex);
    m_figures.cacheBytes -= bytes;
}

MemoryFigures MemoryAccounting::figures() const {
    const std::lock_guard lock(m_mutex);
    return m_figures;
}

void MemoryAccounting::resetPeak() {
    const std::lock_guard lock(m_mutex);
    // Restarts from the bytes in use now, not from 0, so the peak does not drop below them.
    m_figures.peakBytes = m_figures.activeBytes;
}

void MemoryAccounting::setCacheLimit(std::optional<std::int64_t> bytes) {
    const std::lock_guard lock(m_mutex);
    m_cacheLimit = bytes;
}

std::optional<std::int64_t> MemoryAccounting::cacheLimit() const {
    const std::lock_guard lock(m_mutex);
    return m_cacheLimit;
}

} // namespace zorva::local
