#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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
    // Every accounting alive in the process is listed, so the process-wide figures can be read.
    MemoryAccounting();
    ~MemoryAccounting();
    MemoryAccounting(const MemoryAccounting &) = delete;
    MemoryAccounting &operator=(const MemoryAccounting &) = delete;

    // The sums over every live accounting: the loaded models of the process. The peak is the
    // sum of their peaks, which bounds the true combined peak from above.
    [[nodiscard]] static MemoryFigures processFigures();
    static void resetProcessPeak();
    // The cache limit of every live accounting and of those made later.
    static void setProcessCacheLimit(std::optional<std::int64_t> bytes);
    // Asks every live accounting's owner to release the scratch it keeps for reuse.
    static void clearProcessCache();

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
    // What clearProcessCache() runs for this accounting; cleared by its owner before it goes.
    void setReleaser(std::function<void()> releaser);

private:
    mutable std::mutex m_mutex;
    MemoryFigures m_figures;
    std::optional<std::int64_t> m_cacheLimit;
    std::mutex m_releaserMutex; // held while the releaser runs
    std::function<void()> m_releaser;
};

} // namespace zorva::local
