#pragma once

#include "ZorvaLocal/Runtime/Matrix.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva::local {
class ThreadPool;
} // namespace zorva::local

// The numeric kernels of the runtime. Each has a plain scalar reference (namespace
// `reference`) and an optimised version in its own file, compiled for every SIMD target and
// chosen at run time for the processor it runs on.
namespace zorva::local::kernels {

// How a quantised matrix takes its inputs: as floats, or rounded to 8 bits per group so that
// the products are integer dot products (within that rounding of the float results).
enum class InputPrecision { floats, int8 };

// A batch of input rows prepared once for a quantised matrix: the inputs reordered to match
// the packed codes, and their sum per group.
struct PreparedInput {
    std::size_t tokens = 0;
    std::size_t cols = 0;
    std::vector<float> values;    // tokens * cols
    std::vector<float> groupSums; // tokens * cols / groupSize
    std::size_t blockGroups = 1;  // groups interleaved together, as the chosen target reads them
    // With 8-bit inputs: the rounded inputs in the order the codes are read, and per group
    // their scale and the sum of the rounded values (for the biases, so that the product is
    // exactly that of the rounded inputs).
    bool integer = false;
    std::vector<std::int8_t> activations; // tokens * cols
    std::vector<float> activationScales;  // tokens * cols / groupSize
    std::vector<float> activationSums;    // tokens * cols / groupSize
    // A batch for packed panels of quantised weights: `values` in their natural order.
    bool packed = false;
    // For the processor's matrix units: the inputs as bf16 rows of tileDepth (cols rounded up
    // to the tiles' depth, zeros past them), tokens rounded up to whole pairs of tiles (zero
    // rows); for exact products, each input's remainder as a second bf16 (input = high + low
    // to about 16 bits).
    bool tiles = false;
    std::size_t tileDepth = 0;
    std::vector<std::uint16_t> tileHigh;
    std::vector<std::uint16_t> tileLow;
};

// Prepares `tokens` rows of `cols` inputs for `matrix`; dense matrices use them as given.
// `int8` applies to the 4- and 8-bit formats on targets with byte dot products; any other
// matrix takes floats.
void prepareInput(const Matrix &matrix, const float *x, std::size_t tokens, PreparedInput &out,
                  InputPrecision precision = InputPrecision::floats);
// The same, with the rows shared out among the pool's threads.
void prepareInput(const Matrix &matrix, const float *x, std::size_t tokens, PreparedInput &out,
                  InputPrecision precision, ThreadPool &pool);

// y[t * ldy + r] = sum_c W[r, c] * x[t, c] for rows [rowBegin, rowEnd) of the matrix and every
// prepared token.
void matmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                std::size_t rowEnd, float *y, std::size_t ldy);

// matmulRows for `tokens` rows of float inputs `x` (cols each, in their natural order) over
// weights of any layout, in packed panels of the weights: the path of batches of at least
// packedMinimumTokens tokens, which matmulRows takes by itself for dense weights.
constexpr std::size_t packedMinimumTokens = 8;
void packedMatmulRows(const Matrix &matrix, const float *x, std::size_t tokens,
                      std::size_t rowBegin, std::size_t rowEnd, float *y, std::size_t ldy);

// out = x / rms(x) * (weight (+ 1 when `addOne`)); `n` elements.
void rmsNorm(const float *x, const float *weight, std::size_t n, float eps, bool addOne,
             float *out);

// In-place softmax of `n` scores.
void softmax(float *x, std::size_t n);

// gate[i] = act(gate[i]) * up[i] for `n` elements: act is SiLU, or GELU in its tanh
// approximation when `gelu`.
void gatedActivation(float *gate, const float *up, std::size_t n, bool gelu);

// x[i] = act(x[i]) for `n` elements: GELU in its tanh approximation, or the quick GELU
// x · sigmoid(1.702 x).
enum class PlainActivation { geluTanh, quickGelu };
void activation(float *x, std::size_t n, PlainActivation kind);

// Rotates the first `rotaryDim` dimensions of each of `heads` vectors of `headDim` in the
// half-split layout: pairs (i, i + rotaryDim / 2) by the angles whose cos and sin are given
// (rotaryDim / 2 each).
void rotary(float *x, std::size_t heads, std::size_t headDim, std::size_t rotaryDim,
            const float *cos, const float *sin);

// The cached keys and values of one key-value head: position p's key at `keys` + p * stride
// elements of `type` (f32 or f16), its value likewise at `values`.
struct CachedHead {
    const std::byte *keys = nullptr;
    const std::byte *values = nullptr;
    std::size_t stride = 0;
    DType type = DType::f32;
};

// Queries that share one key-value head: query i (headDim floats at rows[i]) attends the
// positions [begins[i], ends[i]).
struct SharedQueries {
    const float *const *rows = nullptr;
    const std::size_t *begins = nullptr;
    const std::size_t *ends = nullptr;
    std::size_t count = 0;
    std::size_t headDim = 0;
    float scale = 1;
    float softcap = 0; // scores soft-capped to (-softcap, softcap) when positive
};

// Blocked (flash-style) attention: attendSpan takes the positions [from, to) in tiles, keeping
// per query the largest score seen, the sum of the weights relative to it and the weighted sum
// of the values in `state` (attentionStateFloats of them); finishAttention merges the states of
// disjoint spans of the same queries and writes each query's result to out[i], zeros for a
// query that saw no position. `scratch` holds attentionScratchFloats floats.
[[nodiscard]] std::size_t attentionStateFloats(std::size_t queries, std::size_t headDim);
[[nodiscard]] std::size_t attentionScratchFloats(std::size_t queries, std::size_t headDim);
void attendSpan(const SharedQueries &queries, const CachedHead &head, std::size_t from,
                std::size_t to, float *scratch, float *state);
void finishAttention(const float *const *states, std::size_t stateCount, std::size_t queries,
                     std::size_t headDim, float *const *out);

// Writes `n` floats as cache elements of `type` (f32, or f16 saturated to its range).
void storeCacheRow(const float *x, std::size_t n, DType type, std::byte *out);

namespace reference {
// The 8-bit inputs of rows [tokenBegin, tokenEnd) into `out`, which prepareInput has sized for
// `matrix` with 8-bit inputs, one input at a time.
void int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                   std::size_t tokenEnd, PreparedInput &out);
void matmulRows(const Matrix &matrix, const float *x, std::size_t tokens, std::size_t rowBegin,
                std::size_t rowEnd, float *y, std::size_t ldy);
void rmsNorm(const float *x, const float *weight, std::size_t n, float eps, bool addOne,
             float *out);
void softmax(float *x, std::size_t n);
void rotary(float *x, std::size_t heads, std::size_t headDim, std::size_t rotaryDim,
            const float *cos, const float *sin);
void attendHead(const float *query, const float *keys, const float *values, std::size_t stride,
                std::size_t count, std::size_t headDim, float scale, float softcap, float *scratch,
                float *out);
} // namespace reference

// The kinds of work whose kernels are chosen by the processor: products of one token's inputs,
// of a batch's (prompts, image encoders), and attention.
enum class KernelWork { decodeProducts, batchProducts, attention };
// Notes that `kernel` ran `work` in this process, on `target` when it names one; both are
// static texts.
void noteKernel(KernelWork work, const char *kernel, const char *target = nullptr);
// What ran in this process, one line: for each kind of work its kernels and targets, then
// whether the widest vector targets passed their check at first use, then the processor's
// matrix units and whether they are used ("none on this processor", "checked at first use", or
// why they were left).
[[nodiscard]] std::string kernelsRan();

// The SIMD targets compiled in and supported here, as Highway names them, best first; and a
// way for tests to run the kernels on each in turn (0 restores the automatic choice over every
// target).
[[nodiscard]] std::vector<std::int64_t> availableTargets();
[[nodiscard]] const char *targetName(std::int64_t target);
void forceTarget(std::int64_t target);

} // namespace zorva::local::kernels
