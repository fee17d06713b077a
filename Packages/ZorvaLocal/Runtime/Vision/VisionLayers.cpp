/*
 * Loads the tensors of a vision encoder in checked shapes and runs the arithmetic on them.
 * WeightReader either leaves a matrix in its stored form for project or expands it to floats in
 * the order the encoders want, and throws when a shape differs from the configuration's. The
 * functions below it work on rows of tokens laid end to end. Those that take a ThreadPool split
 * the work so that each worker writes its own part of the output, which is why they need no locks.
 */
#include "ZorvaLocal/Runtime/Vision/VisionLayers.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local::vision {

namespace {

[[noreturn]] void misshaped(const std::string &name, const std::string &needed) {
    throw core::ZorvaError::local("The tensor “" + name + "” " + needed + ".");
}

// Dimensions {3, 14, 14} become "3×14×14"; an empty shape gives empty text.
std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text;
    for (const auto dim : shape) {
        text += (text.empty() ? "" : "×") + std::to_string(dim);
    }
    return text;
}

} // namespace

// Rows are outputs and columns inputs, so the bias has one value per row. An empty bias means
// none, and project tests for exactly that.
Linear WeightReader::linear(const std::string &module, std::int64_t rows, std::int64_t cols,
                            bool bias) const {
    Linear result{loadMatrix(m_archive, module, m_table), {}};
    if (result.weight.rows != rows || result.weight.cols != cols) {
        misshaped(module + ".weight", "has the shape " + std::to_string(result.weight.rows) + "×" +
                                          std::to_string(result.weight.cols) +
                                          " where the configuration needs " + std::to_string(rows) +
                                          "×" + std::to_string(cols));
    }
    if (bias) {
        result.bias = vector(module + ".bias", rows);
    }
    return result;
}

std::vector<float> WeightReader::vector(const std::string &name, std::int64_t size) const {
    const Vector stored = loadVector(m_archive, name, size);
    // The values are converted to float one by one into a buffer of their own, whatever type
    // elementAt reads them from.
    std::vector<float> values(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = elementAt(stored.dtype, stored.data, i);
    }
    return values;
}

Norm WeightReader::norm(const std::string &module, std::int64_t size, bool bias) const {
    Norm result{vector(module + ".weight", size), {}};
    if (bias) {
        result.bias = vector(module + ".bias", size);
    }
    return result;
}

std::vector<float> WeightReader::dense(const std::string &module, std::int64_t rows,
                                       std::int64_t cols) const {
    // Goes through linear for the shape check, then expands one row at a time, so row r starts at
    // r × cols in the result.
    const Linear stored = linear(module, rows, cols, false);
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r) {
        dequantizeRow(stored.weight, r, values.data() + r * cols);
    }
    return values;
}

std::vector<float> WeightReader::convolution(const std::string &name, std::int64_t out,
                                             std::int64_t in,
                                             const std::vector<std::int64_t> &kernel) const {
    const TensorView &view = m_archive.require(name);
    std::int64_t spatial = 1;
    for (const auto k : kernel) {
        spatial *= k;
    }
    std::vector<std::int64_t> first{out, in};
    first.insert(first.end(), kernel.begin(), kernel.end());
    std::vector<std::int64_t> last{out};
    last.insert(last.end(), kernel.begin(), kernel.end());
    last.push_back(in);
    // When both orders give the same shape, as with 3 inputs and a 3×3 kernel, channels-first is
    // taken.
    const bool channelsFirst = view.shape == first;
    if ((view.dtype != DType::f32 && view.dtype != DType::f16 && view.dtype != DType::bf16) ||
        (!channelsFirst && view.shape != last)) {
        misshaped(name, "has the shape " + shapeText(view.shape) +
                            " where the configuration needs " + shapeText(first));
    }
    std::vector<float> values(static_cast<std::size_t>(out * in * spatial));
    for (std::int64_t o = 0; o < out; ++o) {
        for (std::int64_t c = 0; c < in; ++c) {
            for (std::int64_t s = 0; s < spatial; ++s) {
                // The target order is the same for both layouts; only the source index differs.
                // With 3 inputs and a 2×14×14 kernel (392 positions), output 0, channel 2,
                // position 5 is read from 5 × 3 + 2 = 17 in channels-last data and written to 2 ×
                // 392 + 5 = 789.
                const std::int64_t from =
                    channelsFirst ? (o * in + c) * spatial + s : (o * spatial + s) * in + c;
                values[static_cast<std::size_t>((o * in + c) * spatial + s)] =
                    elementAt(view.dtype, view.bytes.data(), static_cast<std::size_t>(from));
            }
        }
    }
    return values;
}

std::vector<float> WeightReader::transposed(const std::string &name, std::int64_t rows,
                                            std::int64_t cols) const {
    const TensorView &view = m_archive.require(name);
    // Elements are picked out by plain index, so only the float types are accepted here; quantised
    // matrices go through dense.
    if ((view.dtype != DType::f32 && view.dtype != DType::f16 && view.dtype != DType::bf16) ||
        view.shape != std::vector<std::int64_t>{cols, rows}) {
        misshaped(name, "has the shape " + shapeText(view.shape) +
                            " where the configuration needs " + std::to_string(cols) + "×" +
                            std::to_string(rows));
    }
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (std::int64_t c = 0; c < cols; ++c) {
        for (std::int64_t r = 0; r < rows; ++r) {
            // For 2 rows by 3 columns, row 0 column 2 comes from index 2 × 2 + 0 = 4 and lands at
            // 0 × 3 + 2 = 2.
            values[static_cast<std::size_t>(r * cols + c)] =
                elementAt(view.dtype, view.bytes.data(), static_cast<std::size_t>(c * rows + r));
        }
    }
    return values;
}

bool WeightReader::has(const std::string &name) const {
    return m_archive.find(name) != nullptr;
}

// The matrix only points at the vector's buffer, so the vector must stay alive and must not
// reallocate while the matrix is in use. The caller also has to pass rows × cols equal to its
// size.
Matrix floatMatrix(const std::vector<float> &values, std::int64_t rows, std::int64_t cols) {
    Matrix matrix;
    matrix.rows = rows;
    matrix.cols = cols;
    matrix.dtype = DType::f32;
    matrix.data = reinterpret_cast<const std::byte *>(values.data());
    return matrix;
}

void project(const Linear &linear, const float *x, std::size_t tokens, float *y, ThreadPool &pool,
             kernels::PreparedInput &scratch) {
    const Matrix &w = linear.weight;
    // The input is prepared once and then read by all workers, so `scratch` must not serve another
    // call at the same time.
    kernels::prepareInput(w, x, tokens, scratch, kernels::InputPrecision::floats, pool);
    const auto rows = static_cast<std::size_t>(w.rows);
    // Work is split by weight rows, that is by output features. Each worker fills columns begin to
    // end of every token's output and adds the bias to those same columns, after the product has
    // been written there.
    pool.parallelFor(rows, 16, [&](std::size_t begin, std::size_t end) {
        kernels::matmulRows(w, scratch, begin, end, y, rows);
        if (!linear.bias.empty()) {
            for (std::size_t t = 0; t < tokens; ++t) {
                for (std::size_t r = begin; r < end; ++r) {
                    y[t * rows + r] += linear.bias[r];
                }
            }
        }
    });
}

void layerNorm(const Norm &norm, const float *x, std::size_t tokens, std::size_t width, float eps,
               float *out) {
    // The presence of a bias picks the kind of norm. Without one the mean stays 0 and the variance
    // becomes the mean square: for the row {1, 3} that is 5, where the layer norm has mean 2 and
    // variance 1.
    const bool shifted = !norm.bias.empty();
    for (std::size_t t = 0; t < tokens; ++t) {
        const float *row = x + t * width;
        float *result = out + t * width;
        double mean = 0;
        if (shifted) {
            for (std::size_t i = 0; i < width; ++i) {
                mean += row[i];
            }
            mean /= static_cast<double>(width);
        }
        double variance = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const double d = row[i] - mean;
            variance += d * d;
        }
        variance /= static_cast<double>(width);
        // eps sits inside the root, so a row of equal values does not divide by zero.
        const auto inverse = static_cast<float>(1.0 / std::sqrt(variance + eps));
        for (std::size_t i = 0; i < width; ++i) {
            const float value = (row[i] - static_cast<float>(mean)) * inverse * norm.weight[i];
            // The statistics are complete before the first write and each element is read just
            // before its own is written, so `out` may be the same buffer as `x`.
            result[i] = shifted ? value + norm.bias[i] : value;
        }
    }
}

namespace {

// Queries of one head that take the positions together.
constexpr std::size_t queryBlock = 32;

} // namespace

void attention(const float *q, const float *k, const float *v, std::size_t tokens,
               std::size_t heads, std::size_t headDim, float scale,
               const std::function<std::pair<std::size_t, std::size_t>(std::size_t)> &range,
               float *out, ThreadPool &pool) {
    const std::size_t width = heads * headDim;
    // The ranges are worked out here on the calling thread, once per token, so `range` is not
    // called from several workers at once.
    std::vector<std::size_t> begins(tokens);
    std::vector<std::size_t> ends(tokens);
    for (std::size_t t = 0; t < tokens; ++t) {
        const auto span = range ? range(t) : std::pair<std::size_t, std::size_t>{0, tokens};
        begins[t] = span.first;
        ends[t] = span.second;
    }
    // Blocked attention over the layer's keys and values as one head's cache, a block of
    // consecutive queries of one head at a time.
    const std::size_t blocks = (tokens + queryBlock - 1) / queryBlock;
    // An item is one head of one query block. With 70 tokens and 4 heads there are 3 blocks and 12
    // items; item 9 is head 9 % 4 = 1 of the block starting at 9 / 4 × 32 = 64, which ends at
    // token 70 instead of 96.
    pool.parallelFor(blocks * heads, 1, [&](std::size_t begin, std::size_t end) {
        // Sized for a full block and reused for each item in this worker's share; a short last
        // block uses less.
        std::vector<float> scratch(kernels::attentionScratchFloats(queryBlock, headDim));
        std::vector<float> state(kernels::attentionStateFloats(queryBlock, headDim));
        std::vector<const float *> rows;
        std::vector<float *> results;
        for (std::size_t item = begin; item < end; ++item) {
            const std::size_t h = item % heads;
            const std::size_t first = item / heads * queryBlock;
            const std::size_t last = std::min(tokens, first + queryBlock);
            rows.clear();
            results.clear();
            for (std::size_t t = first; t < last; ++t) {
                // Heads lie side by side within a token's row, so head h of token t starts at t ×
                // width + h × headDim. Different items therefore write to separate stretches of
                // `out`.
                rows.push_back(q + t * width + h * headDim);
                results.push_back(out + t * width + h * headDim);
            }
            const kernels::SharedQueries queries{rows.data(),
                                                 begins.data() + first,
                                                 ends.data() + first,
                                                 rows.size(),
                                                 headDim,
                                                 scale,
                                                 0};
            // Keys and values are not copied per head: the pointer starts at the head's first
            // float, and the stride of `width` steps to the next token.
            const kernels::CachedHead head{reinterpret_cast<const std::byte *>(k + h * headDim),
                                           reinterpret_cast<const std::byte *>(v + h * headDim),
                                           width, DType::f32};
            // The span covers the ranges of all queries in the block, while the begins and ends
            // passed in `queries` hold each query's own limits. Ranges of 0 to 8 and 8 to 16 in
            // one block give a span of 0 to 16.
            const std::size_t from =
                *std::min_element(begins.begin() + static_cast<std::ptrdiff_t>(first),
                                  begins.begin() + static_cast<std::ptrdiff_t>(last));
            const std::size_t to =
                *std::max_element(ends.begin() + static_cast<std::ptrdiff_t>(first),
                                  ends.begin() + static_cast<std::ptrdiff_t>(last));
            // If the ends lie before the smallest begin, the upper bound is raised to `from`,
            // giving an empty span and not a reversed one.
            kernels::attendSpan(queries, head, from, std::max(from, to), scratch.data(),
                                state.data());
            // The whole span was handled in one pass, so there is a single state to finish.
            const float *states[] = {state.data()};
            kernels::finishAttention(states, 1, rows.size(), headDim, results.data());
        }
    });
}

void activate(float *x, std::size_t count, kernels::PlainActivation kind, ThreadPool &pool) {
    // Each element depends on itself alone, so the cut points between workers do not affect the
    // result, and `x` can be overwritten in place.
    pool.parallelFor(count, 16384, [&](std::size_t begin, std::size_t end) {
        kernels::activation(x + begin, end - begin, kind);
    });
}

// The result replaces `gate`, while `up` is only read. Both need `count` floats, and each worker
// takes the same stretch of the two.
void gatedSilu(float *gate, const float *up, std::size_t count, ThreadPool &pool) {
    pool.parallelFor(count, 16384, [&](std::size_t begin, std::size_t end) {
        kernels::gatedActivation(gate + begin, up + begin, end - begin, false);
    });
}

} // namespace zorva::local::vision
