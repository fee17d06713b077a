#pragma once

// Peak resident memory of the benchmarks (Linux).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace zorva::bench {

// A field of the process's status in bytes: "VmHWM:", the resident set's peak since the last
// reset, or "VmRSS:", the resident set now.
inline std::int64_t statusField(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            std::int64_t kilobytes = 0;
            const auto digits = line.find_first_of("0123456789");
            if (digits != std::string::npos) {
                std::from_chars(line.data() + digits, line.data() + line.size(), kilobytes);
            }
            return kilobytes * 1024;
        }
    }
    return 0;
}

// Freed memory goes back to the system first, so the peak counts what the import holds.
inline void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
// Runs `import` once per iteration; reports the peak resident memory it added over the run.
template <class Import>
void measurePeak(benchmark::State &state, Import import) {
    std::int64_t peakAdded = 0;
    for (auto _ : state) {
        resetPeak();
        const std::int64_t before = statusField("VmRSS:");
        auto draft = import();
        benchmark::DoNotOptimize(draft);
        peakAdded = std::max(peakAdded, statusField("VmHWM:") - before);
    }
    state.counters["peakMiB"] = static_cast<double>(peakAdded) / (1 << 20);
}

} // namespace zorva::bench
