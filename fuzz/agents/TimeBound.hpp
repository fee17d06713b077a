#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorva::fuzz {

// Traps when the call takes longer than `seconds`: a reader past its own time limit and the
// stated margin is a finding, not a slow input.
template <class F>
void withinSeconds(double seconds, F &&call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() > seconds) {
        __builtin_trap();
    }
}

// The unit repeated up to `bytes`: a small input grown to the reader's largest, where a cost
// that is not linear shows.
inline std::string repeatedTo(std::string_view unit, std::size_t bytes) {
    std::string out;
    if (unit.empty()) {
        return out;
    }
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes) {
        out += unit;
    }
    return out;
}

} // namespace zorva::fuzz
