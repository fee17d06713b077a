#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

#include <algorithm>

namespace zorva::local {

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
