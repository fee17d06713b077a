#pragma once

// Counts live heap bytes through the global operator new and delete (HeapCounter.cpp, linked
// into the benchmark program), so a benchmark can read the peak an operation reaches above what
// existed before it.

#include <atomic>
#include <cstddef>

namespace zorva::bench {
extern std::atomic<std::size_t> liveBytes;
extern std::atomic<std::size_t> peakBytes;
} // namespace zorva::bench
