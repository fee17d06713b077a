#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace zorva::local {

// Bytes the runtime holds: active (weight maps, key-value caches, scratch in use), cache
// (scratch kept for reuse between passes) and the highest active figure since the last reset.
struct MemoryFigures {
    std::int64_t activeBytes = 0;
    std::int64_t cacheBytes = 0;
    std::int64_t peakBytes = 0;
    friend bool operator==(const MemoryFigures &, const MemoryFigures &) = default;
};

// Our own accounting of what the runtime allocates or maps; thread-safe.
class MemoryAccounting {
public:
    void addActive(std::int64_t bytes);
    void removeActive(std::int64_t bytes);
    // Moves bytes between active and cache (scratch going out of or into use).
    void activeToCache(std::int64_t bytes);
    void cacheToActive(std::int64_t bytes);
    void removeCache(std::int64_t bytes);

    [[nodiscard]] MemoryFigures figures() const;
    void resetPeak();
    // Scratch kept for reuse beyond this many bytes is released after each pass; absent
    // means no limit.
    void setCacheLimit(std::optional<std::int64_t> bytes);
    [[nodiscard]] std::optional<std::int64_t> cacheLimit() const;

private:
    mutable std::mutex m_mutex;
    MemoryFigures m_figures;
    std::optional<std::int64_t> m_cacheLimit;
};

} // namespace zorva::local
