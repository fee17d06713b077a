#pragma once
// What the template targets share: the render limits they run with, and a check of the
// engine's stated memory bound from the sanitizer's allocation hooks.
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace renderFuzz {

// Small limits, so that a run reaches them often; the targets' -malloc_limit_mb comes from the
// same bound (fuzz/template/CMakeLists.txt).
inline zorva::local::jinja::RenderOptions options() {
    zorva::local::jinja::RenderOptions options;
    options.maxLoopIterations = 20'000;
    options.maxOutputBytes = std::size_t{64} << 10;
    options.maxValueBytes = std::size_t{1} << 20;
    options.maxDuration = std::chrono::milliseconds(1000);
    options.now = [] { return std::tm{}; };
    return options;
}

// Live heap bytes since the hooks were installed, and their peak.
inline std::atomic<std::int64_t> liveBytes{0};
inline std::atomic<std::int64_t> peakBytes{0};

inline void onMalloc(const volatile void *, std::size_t size) {
    const auto now =
        liveBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    auto peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

inline void onFree(const volatile void *pointer) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(
        __sanitizer_get_allocated_size(const_cast<const void *>(pointer))));
}

inline void installHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    (void)installed;
}

// Runs a render (a callable that handles the errors it expects) and traps when it held more
// than the options' memory bound beyond what was live before it began (its inputs).
template <typename Render>
void withinMemoryBound(const zorva::local::jinja::RenderOptions &limits, Render &&render) {
    installHooks();
    const auto before = liveBytes.load();
    peakBytes.store(before);
    render();
    if (peakBytes.load() - before > static_cast<std::int64_t>(limits.memoryBound())) {
        __builtin_trap();
    }
}

} // namespace renderFuzz
