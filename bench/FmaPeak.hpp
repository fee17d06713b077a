#pragma once

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace zorva::bench {

namespace fmaPeakDetail {

// CHAINS independent chains of fused multiply-adds, `rounds` steps each: more chains than the
// FMA units times their latency, so every unit starts one every cycle. The empty asm keeps each
// chain in a register and the loop from being folded away. Gives GFLOP/s.
#define ZORVA_FMA_CHAINS(VECTOR, SET, FMA, CHAINS, LANES)                                          \
    const VECTOR m = SET(0.999999f);                                                               \
    const VECTOR a = SET(1e-7f);                                                                   \
    VECTOR acc[CHAINS];                                                                            \
    for (auto &value : acc) {                                                                      \
        value = SET(1.0f);                                                                         \
    }                                                                                              \
    const auto start = std::chrono::steady_clock::now();                                           \
    for (std::size_t i = 0; i < rounds; ++i) {                                                     \
        for (auto &value : acc) {                                                                  \
            value = FMA(value, m, a);                                                              \
            asm volatile("" : "+x"(value));                                                        \
        }                                                                                          \
    }                                                                                              \
    const double seconds =                                                                         \
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();           \
    return 2.0 * (CHAINS) * (LANES) * static_cast<double>(rounds) / seconds / 1e9;

__attribute__((target("avx512f"))) inline double avx512(std::size_t rounds) {
    ZORVA_FMA_CHAINS(__m512, _mm512_set1_ps, _mm512_fmadd_ps, 16, 16)
}

__attribute__((target("avx2,fma"))) inline double avx2(std::size_t rounds) {
    ZORVA_FMA_CHAINS(__m256, _mm256_set1_ps, _mm256_fmadd_ps, 12, 8)
}

inline __m128 multiplyAdd(__m128 v, __m128 m, __m128 a) {
    return _mm_add_ps(_mm_mul_ps(v, m), a);
}

inline double sse(std::size_t rounds) {
    ZORVA_FMA_CHAINS(__m128, _mm_set1_ps, multiplyAdd, 12, 4)
}

#undef ZORVA_FMA_CHAINS

} // namespace fmaPeakDetail

// The widest fused multiply-add this processor runs, as fp32PeakGflops measures it.
inline const char *fmaPeakKind() {
    if (__builtin_cpu_supports("avx512f")) {
        return "avx512f fma, 16 lanes";
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return "avx2 fma, 8 lanes";
    }
    return "sse multiply and add, 4 lanes";
}

// The FP32 peak of the calling thread's core in GFLOP/s (a multiply-add counting two): the best
// of five runs of about a tenth of a second each.
inline double fp32PeakGflops() {
    const auto run = [](std::size_t rounds) {
        if (__builtin_cpu_supports("avx512f")) {
            return fmaPeakDetail::avx512(rounds);
        }
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
            return fmaPeakDetail::avx2(rounds);
        }
        return fmaPeakDetail::sse(rounds);
    };
    double best = 0;
    for (int i = 0; i < 5; ++i) {
        best = std::max(best, run(std::size_t{20'000'000}));
    }
    return best;
}

} // namespace zorva::bench
