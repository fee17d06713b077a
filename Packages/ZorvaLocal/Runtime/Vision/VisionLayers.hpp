#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Matrix.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::local {

class QuantizationTable;
class ThreadPool;
class WeightArchive;

// The building blocks of the vision encoders: their weights stay in the mapped checkpoint as the
// language model's do, and every product runs on the model's worker pool.
namespace vision {

// A weight matrix with its optional bias.
struct Linear {
    Matrix weight;
    std::vector<float> bias;
};

// A norm's scale and, for a layer norm, its shift.
struct Norm {
    std::vector<float> weight;
    std::vector<float> bias;
};

// Reads the tensors of one vision tower, checking each shape. Throws ZorvaError::local naming a
// tensor that is absent or mis-shaped.
class WeightReader {
public:
    WeightReader(const WeightArchive &archive, const QuantizationTable &table)
        : m_archive(archive)
        , m_table(table) {}

    [[nodiscard]] Linear linear(const std::string &module, std::int64_t rows, std::int64_t cols,
                                bool bias) const;
    [[nodiscard]] std::vector<float> vector(const std::string &name, std::int64_t size) const;
    [[nodiscard]] Norm norm(const std::string &module, std::int64_t size, bool bias) const;
    // A matrix of `rows` by `cols` as floats, any stored layout (dense or quantised).
    [[nodiscard]] std::vector<float> dense(const std::string &module, std::int64_t rows,
                                           std::int64_t cols) const;
    // A convolution's kernel as a matrix of `out` rows over inputs ordered (channel, then each
    // spatial axis, slowest first): stored channels-first (out, in, k...) or channels-last
    // (out, k..., in), told apart by the shape.
    [[nodiscard]] std::vector<float> convolution(const std::string &name, std::int64_t out,
                                                 std::int64_t in,
                                                 const std::vector<std::int64_t> &kernel) const;
    // A matrix of `rows` by `cols` from a float tensor stored the other way round (`cols` by
    // `rows`, inputs by outputs).
    [[nodiscard]] std::vector<float> transposed(const std::string &name, std::int64_t rows,
                                                std::int64_t cols) const;
    [[nodiscard]] bool has(const std::string &name) const;

private:
    const WeightArchive &m_archive;
    const QuantizationTable &m_table;
};

// A dense f32 matrix over floats the caller keeps.
[[nodiscard]] Matrix floatMatrix(const std::vector<float> &values, std::int64_t rows,
                                 std::int64_t cols);

// y = x W^T (+ bias) for `tokens` rows of x, with float inputs.
void project(const Linear &linear, const float *x, std::size_t tokens, float *y, ThreadPool &pool,
             kernels::PreparedInput &scratch);

// Layer norm (with its shift) or RMS norm (without) of each of `tokens` rows of `width`.
void layerNorm(const Norm &norm, const float *x, std::size_t tokens, std::size_t width, float eps,
               float *out);

// Multi-head attention over `tokens` positions with queries, keys and values of `heads` heads of
// `headDim` each per row; token t attends the positions [range(t).first, range(t).second), every
// position when `range` is empty.
void attention(const float *q, const float *k, const float *v, std::size_t tokens,
               std::size_t heads, std::size_t headDim, float scale,
               const std::function<std::pair<std::size_t, std::size_t>(std::size_t)> &range,
               float *out, ThreadPool &pool);

// x = act(x) for `count` floats, and gate = silu(gate) · up, shared out among the pool's threads.
void activate(float *x, std::size_t count, kernels::PlainActivation kind, ThreadPool &pool);
void gatedSilu(float *gate, const float *up, std::size_t count, ThreadPool &pool);

} // namespace vision
} // namespace zorva::local
