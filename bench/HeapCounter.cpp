/*
 * Replaces the global new and delete with versions that store each block's requested size in a
 * header before it, so that delete can subtract what new added to the live count.
 */
#include "HeapCounter.hpp"

#include <cstdlib>
#include <new>

namespace zorva::bench {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
} // namespace zorva::bench

void *operator new(std::size_t size) {
    using zorva::bench::liveBytes;
    using zorva::bench::peakBytes;
    // A header of max_align_t's size keeps the returned pointer as aligned as malloc's own.
    void *block = std::malloc(size + sizeof(std::max_align_t));
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(block) = size;
    const std::size_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
    // one.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return static_cast<char *>(block) + sizeof(std::max_align_t);
}
void operator delete(void *pointer) noexcept {
    if (pointer == nullptr)
        return;
    void *block = static_cast<char *>(pointer) - sizeof(std::max_align_t);
    zorva::bench::liveBytes.fetch_sub(*static_cast<std::size_t *>(block),
                                      std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void *pointer, std::size_t) noexcept {
    operator delete(pointer);
}
