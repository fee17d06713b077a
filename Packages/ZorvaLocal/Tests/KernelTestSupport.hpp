#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

// What the kernel tests share: random inputs, random matrices in any layout, and a run on each
// SIMD target.
namespace zorva::local::testing {

inline std::vector<float> randomValues(std::size_t count, std::uint32_t seed, float range = 1.0f) {
    std::mt19937 engine(seed);
    std::vector<float> values(count);
    for (auto &value : values) {
        value =
            range * static_cast<float>(static_cast<double>(engine()) / 4294967296.0 * 2.0 - 1.0);
    }
    return values;
}

// A matrix of random weights in one layout, with the storage it points into.
struct RandomMatrix : StoredMatrix {
    RandomMatrix(std::int64_t rows, std::int64_t cols, DType dtype,
                 const std::optional<QuantizationSpec> &quant, std::uint32_t seed)
        : StoredMatrix(randomValues(static_cast<std::size_t>(rows * cols), seed), rows, cols, dtype,
                       quant) {}
};

// Runs `check` once on every SIMD target this machine runs, naming the target on failure.
template <class Check>
void onEveryTarget(Check &&check) {
    const auto targets = kernels::availableTargets();
    ASSERT_FALSE(targets.empty());
    for (const auto target : targets) {
        SCOPED_TRACE(kernels::targetName(target));
        kernels::forceTarget(target);
        check();
    }
    kernels::forceTarget(0);
}

} // namespace zorva::local::testing
