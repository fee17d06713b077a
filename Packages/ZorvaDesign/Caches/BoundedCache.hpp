#pragma once

// The one cache of the interface: values kept by key up to a bounded cost, the least recently
// used giving way to a new one. A widget keeps its measurements by width in one, a module its
// renderings by what they show.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorva::design {

// Which threads may use a cache.
enum class CacheThreads {
    // The GUI thread alone (a widget's own cache); debug builds check it on every use. Values
    // are handed out by reference.
    gui,
    // Any thread (a module's shared cache): a mutex guards it, never held while a value is
    // made. Values are handed out as copies.
    any,
};

namespace cacheDetail {
// Fails a debug build's assertion off the GUI thread.
#ifdef QT_NO_DEBUG
inline void checkGuiThread() {}
#else
void checkGuiThread();
#endif
} // namespace cacheDetail

// At most `capacity` units of cost, one per value unless the caller weighs it (a rendering by
// its pixels). A value costing more than the whole capacity is made and handed out, never kept.
// A GUI-thread cache copies with its owner; a shared one does not copy.
template <class Key, class Value, CacheThreads threads = CacheThreads::gui>
class BoundedCache {
public:
    explicit BoundedCache(std::size_t capacity)
        : m_capacity(capacity) {}

    [[nodiscard]] std::size_t capacity() const noexcept { return m_capacity; }

    // The value kept for `key`, else `make()`'s, kept at `cost`.
    template <class Make>
    [[nodiscard]] Value valueFor(const Key &key, Make &&make, std::size_t cost = 1) {
        if constexpr (threads == CacheThreads::gui) {
            if (Value *kept = find(key)) {
                return *kept;
            }
            Value made = make();
            (void)insertLocked(key, made, cost);
            return made;
        } else {
            {
                const std::lock_guard lock(m_mutex);
                if (Value *kept = findLocked(key)) {
                    return *kept;
                }
            }
            Value made = make();
            const std::lock_guard lock(m_mutex);
            if (Value *kept = findLocked(key)) {
                return *kept;
            }
            (void)insertLocked(key, made, cost);
            return made;
        }
    }

    // The GUI thread's forms: the kept value, valid until it gives way (clear(), or newer
    // values filling the capacity), or null.
    [[nodiscard]] Value *find(const Key &key) requires(threads == CacheThreads::gui) {
        cacheDetail::checkGuiThread();
        return findLocked(key);
    }
    // Keeps `value` for `key` (replacing what was kept) and hands the kept one out; one that
    // costs more than the capacity is held only until the next insertion.
    Value &insert(const Key &key, Value value,
                  std::size_t cost = 1) requires(threads == CacheThreads::gui) {
        cacheDetail::checkGuiThread();
        if (cost > m_capacity) {
            eraseLocked(key);
            return m_unkept.emplace(std::move(value));
        }
        return *insertLocked(key, std::move(value), cost);
    }

    void clear() {
        if constexpr (threads == CacheThreads::gui) {
            cacheDetail::checkGuiThread();
            clearLocked();
        } else {
            const std::lock_guard lock(m_mutex);
            clearLocked();
        }
    }

    [[nodiscard]] std::size_t size() const {
        if constexpr (threads == CacheThreads::gui) {
            return m_kept.size();
        } else {
            const std::lock_guard lock(m_mutex);
            return m_kept.size();
        }
    }

private:
    struct Slot {
        Value value;
        std::size_t cost = 1;
        std::uint64_t used = 0;
    };

    Value *findLocked(const Key &key) {
        const auto found = m_kept.find(key);
        if (found == m_kept.end()) {
            return nullptr;
        }
        found->second.used = ++m_clock;
        return &found->second.value;
    }

    void eraseLocked(const Key &key) {
        if (const auto found = m_kept.find(key); found != m_kept.end()) {
            m_cost -= found->second.cost;
            m_kept.erase(found);
        }
    }

    Value *insertLocked(const Key &key, Value value, std::size_t cost) {
        eraseLocked(key);
        if (cost > m_capacity) {
            return nullptr;
        }
        // The least recently used give way; a scan, as only a miss that makes a value gets here.
        while (m_cost + cost > m_capacity && !m_kept.empty()) {
            auto oldest = m_kept.begin();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if (it->second.used < oldest->second.used) {
                    oldest = it;
                }
            }
            m_cost -= oldest->second.cost;
            m_kept.erase(oldest);
        }
        m_cost += cost;
        auto placed = m_kept.insert_or_assign(key, Slot{std::move(value), cost, ++m_clock});
        return &placed.first->second.value;
    }

    void clearLocked() {
        m_kept.clear();
        m_cost = 0;
        m_unkept.reset();
    }

    struct NoMutex {};
    using Mutex = std::conditional_t<threads == CacheThreads::any, std::mutex, NoMutex>;

    std::size_t m_capacity;
    std::size_t m_cost = 0;
    std::uint64_t m_clock = 0;
    std::map<Key, Slot> m_kept;
    std::optional<Value> m_unkept;
    [[no_unique_address]] mutable Mutex m_mutex;
};

} // namespace zorva::design
