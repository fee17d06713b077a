// The check at first use of the widest vector kernels (the AVX-512 targets, with the 512-bit
// byte dot products): fixed problems through the public kernels against the plain forms, once
// per process, before any other kernel runs. A target that fails is disabled, and the next one
// is checked in its turn, so the kernels fall back to the widest target that agrees.

#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zorva::local::kernels {

namespace {

// Targets compiled into every build but run only where the processor has them.
constexpr std::int64_t widestTargets = HWY_AVX3 | HWY_AVX3_DL;

// |actual - expected| relative to `magnitude`, a non-finite result counting as 1.
double relativeError(double actual, double expected, double magnitude) {
    const double error = std::abs(actual - expected) / (magnitude + 1e-30);
    return std::isfinite(error) ? error : 1.0;
}

struct ProductProblem {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    DType dtype = DType::f32;
    std::optional<QuantizationSpec> quant;
};

// Every layout the models use, tokens of a decode step, a short batch and a packed one.
const ProductProblem productProblems[] = {
    {45, 70, DType::f32, std::nullopt},
    {33, 96, DType::bf16, std::nullopt},
    {40, 128, DType::bf16, QuantizationSpec{4, 32}},
    {24, 256, DType::f16, QuantizationSpec{8, 64}},
};

double productError(const ProductProblem &p, std::size_t tokens, InputPrecision precision) {
    const auto rows = static_cast<std::size_t>(p.rows);
    const auto cols = static_cast<std::size_t>(p.cols);
    const auto weights = checkValues(rows * cols, 7);
    const auto x = checkValues(tokens * cols, 11);
    const StoredMatrix stored(weights, p.rows, p.cols, p.dtype, p.quant);
    PreparedInput input;
    prepareInput(stored.matrix, x.data(), tokens, input, precision);
    std::vector<float> y(tokens * rows);
    matmulRows(stored.matrix, input, 0, rows, y.data(), rows);
    // 8-bit inputs round each input to 1/254 of its group's largest.
    const double allowed = input.integer ? 2e-2 : 1e-4;
    double worst = 0;
    std::vector<float> row(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        dequantizeRow(stored.matrix, static_cast<std::int64_t>(r), row.data());
        for (std::size_t t = 0; t < tokens; ++t) {
            double sum = 0;
            double magnitude = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                sum += static_cast<double>(row[c]) * x[t * cols + c];
                magnitude += std::abs(static_cast<double>(row[c]) * x[t * cols + c]);
            }
            worst = std::max(worst, relativeError(y[t * rows + r], sum, magnitude) / allowed);
        }
    }
    return worst;
}

// Queries of one head over a cache of f32 or f16 rows, each with its own span.
double attentionError(DType type) {
    constexpr std::size_t headDim = 64;
    constexpr std::size_t positions = 150;
    constexpr std::size_t queries = 5;
    auto keys = checkValues(positions * headDim, 3);
    auto values = checkValues(positions * headDim, 5);
    const auto q = checkValues(queries * headDim, 9);
    std::vector<std::byte> keyRows(positions * headDim * sizeof(float));
    std::vector<std::byte> valueRows(keyRows.size());
    const std::size_t element = type == DType::f16 ? 2 : 4;
    for (std::size_t p = 0; p < positions; ++p) {
        storeCacheRow(keys.data() + p * headDim, headDim, type,
                      keyRows.data() + p * headDim * element);
        storeCacheRow(values.data() + p * headDim, headDim, type,
                      valueRows.data() + p * headDim * element);
    }
    if (type == DType::f16) {
        // The plain form reads what the cache holds.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::uint16_t key = 0;
            std::uint16_t value = 0;
            std::memcpy(&key, keyRows.data() + 2 * i, 2);
            std::memcpy(&value, valueRows.data() + 2 * i, 2);
            keys[i] = halfToFloat(key);
            values[i] = halfToFloat(value);
        }
    }
    std::vector<const float *> rows;
    std::vector<std::size_t> begins;
    std::vector<std::size_t> ends;
    std::vector<float> out(queries * headDim);
    std::vector<float *> results;
    for (std::size_t i = 0; i < queries; ++i) {
        rows.push_back(q.data() + i * headDim);
        begins.push_back(i * 7);
        ends.push_back(positions - i * 23);
        results.push_back(out.data() + i * headDim);
    }
    const float scale = 0.125f;
    const SharedQueries shared{rows.data(), begins.data(), ends.data(), queries, headDim, scale, 0};
    const CachedHead head{keyRows.data(), valueRows.data(), headDim, type};
    std::vector<float> scratch(attentionScratchFloats(queries, headDim));
    std::vector<float> state(attentionStateFloats(queries, headDim));
    attendSpan(shared, head, 0, positions, scratch.data(), state.data());
    const float *states[] = {state.data()};
    finishAttention(states, 1, queries, headDim, results.data());
    double worst = 0;
    std::vector<float> expected(headDim);
    std::vector<float> weights(positions);
    for (std::size_t i = 0; i < queries; ++i) {
        reference::attendHead(rows[i], keys.data() + begins[i] * headDim,
                              values.data() + begins[i] * headDim, headDim, ends[i] - begins[i],
                              headDim, scale, 0, weights.data(), expected.data());
        for (std::size_t d = 0; d < headDim; ++d) {
            worst = std::max(worst, relativeError(out[i * headDim + d], expected[d], 1.0) / 1e-4);
        }
    }
    return worst;
}

double normAndSoftmaxError() {
    constexpr std::size_t n = 203;
    const auto x = checkValues(n, 13);
    const auto weight = checkValues(n, 17);
    std::vector<float> actual(n);
    std::vector<float> expected(n);
    rmsNorm(x.data(), weight.data(), n, 1e-6f, true, actual.data());
    reference::rmsNorm(x.data(), weight.data(), n, 1e-6f, true, expected.data());
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        worst = std::max(worst, relativeError(actual[i], expected[i], 1.0) / 1e-4);
    }
    actual = x;
    expected = x;
    softmax(actual.data(), n);
    reference::softmax(expected.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        worst = std::max(worst, relativeError(actual[i], expected[i], 1.0) / 1e-5);
    }
    return worst;
}

thread_local bool checking = false;

const std::string &widestTargetsState() {
    static const std::string state = checkTargets(widestTargets, vectorCheckError);
    return state;
}

} // namespace

double vectorCheckError() {
    double worst = 0;
    for (const auto &problem : productProblems) {
        for (const std::size_t tokens : {1, 5, 37}) {
            for (const auto precision : {InputPrecision::floats, InputPrecision::int8}) {
                worst = std::max(worst, productError(problem, tokens, precision));
            }
        }
    }
    worst = std::max(
        {worst, attentionError(DType::f32), attentionError(DType::f16), normAndSoftmaxError()});
    return worst;
}

std::string checkTargets(std::int64_t checked, double (*error)()) {
    checking = true;
    std::string state;
    std::int64_t disabled = 0;
    for (;;) {
        const std::int64_t supported = hwy::SupportedTargets();
        const std::int64_t best = supported & -supported; // lower bits are better targets
        if ((best & checked) == 0) {
            break;
        }
        const double worst = error();
        if (worst <= 1.0) {
            state += std::string(hwy::TargetName(best)) + " checked at first use";
            break;
        }
        state += std::string(hwy::TargetName(best)) + " failed its check at first use (" +
                 std::to_string(worst) + " of its tolerance), disabled; ";
        // Each call replaces the mask of the one before.
        disabled |= best;
        hwy::DisableTargets(disabled);
    }
    checking = false;
    return state.empty() ? "none to check on this processor" : state;
}

void checkVectorKernels() {
    if (!checking) {
        (void)widestTargetsState();
    }
}

std::string vectorKernelsState() {
    return widestTargetsState();
}

} // namespace zorva::local::kernels
