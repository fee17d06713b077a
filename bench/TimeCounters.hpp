#pragma once

// The counters the Qt benchmarks report of a set of times.

#include "ConversationCorpus.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zorva::bench {

// "<name>P50ms", "<name>P99ms" and "<name>Maxms" of times in milliseconds.
inline void reportTimes(benchmark::State &state, const std::string &name,
                        const std::vector<double> &values) {
    state.counters[name + "P50ms"] = percentile(values, 0.5);
    state.counters[name + "P99ms"] = percentile(values, 0.99);
    state.counters[name + "Maxms"] = percentile(values, 1);
}

} // namespace zorva::bench
