#include "ZorvaLocal/Runtime/Vision/VisionLayers.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Kernels/Activation.hpp"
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

std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text;
    for (const auto dim : shape) {
        text += (text.empty() ? "" : "×") + std::to_string(dim);
    }
    return text;
}

} // namespace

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
    if ((view.dtype != DType::f32 && view.dtype != DType::f16 && view.dtype != DType::bf16) ||
        view.shape != std::vector<std::int64_t>{cols, rows}) {
        misshaped(name, "has the shape " + shapeText(view.shape) +
                            " where the configuration needs " + std::to_string(cols) + "×" +
                            std::to_string(rows));
    }
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (std::int64_t c = 0; c < cols; ++c) {
        for (std::int64_t r = 0; r < rows; ++r) {
            values[static_cast<std::size_t>(r * cols + c)] =
                elementAt(view.dtype, view.bytes.data(), static_cast<std::size_t>(c * rows + r));
        }
    }
    return values;
}

bool WeightReader::has(const std::string &name) const {
    return m_archive.find(name) != nullptr;
}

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
    kernels::prepareInput(w, x, tokens, scratch, kernels::InputPrecision::floats, pool);
    const auto rows = static_cast<std::size_t>(w.rows);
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
        const auto inverse = static_cast<float>(1.0 / std::sqrt(variance + eps));
        for (std::size_t i = 0; i < width; ++i) {
            const float value = (row[i] - static_cast<float>(mean)) * inverse * norm.weight[i];
            result[i] = shifted ? value + norm.bias[i] : value;
        }
    }
}

namespace {

// Queries that attend the same positions, [first, last), with those positions.
struct Segment {
    std::size_t first = 0;
    std::size_t last = 0;
    std::pair<std::size_t, std::size_t> span;
};

// Queries are taken this many at a time against one head's keys and values.
constexpr std::size_t queryBlock = 64;

} // namespace

void attention(const float *q, const float *k, const float *v, std::size_t tokens,
               std::size_t heads, std::size_t headDim, float scale,
               const std::function<std::pair<std::size_t, std::size_t>(std::size_t)> &range,
               float *out, ThreadPool &pool) {
    const std::size_t width = heads * headDim;
    const auto spanOf = [&](std::size_t t) {
        return range ? range(t) : std::pair<std::size_t, std::size_t>{0, tokens};
    };
    std::vector<Segment> segments;
    for (std::size_t t = 0; t < tokens; ++t) {
        const auto span = spanOf(t);
        if (segments.empty() || segments.back().span != span) {
            segments.push_back({t, t, span});
        }
        segments.back().last = t + 1;
    }
    // Each segment's keys of one head gathered contiguous (the inputs of the products that give
    // the scores) and its values transposed (the matrix the weights multiply), made once for all
    // the segment's queries: a block of queries then reads them whole from the cache instead of
    // every query going through strided rows on its own.
    std::vector<std::size_t> offsets(segments.size() + 1, 0);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        offsets[s + 1] = offsets[s] + (segments[s].span.second - segments[s].span.first);
    }
    std::vector<kernels::PreparedInput> keys(segments.size() * heads);
    std::vector<float> transposed(offsets.back() * width);
    pool.parallelFor(segments.size() * heads, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t item = begin; item < end; ++item) {
            const Segment &segment = segments[item / heads];
            const std::size_t h = item % heads;
            const auto [from, to] = segment.span;
            const std::size_t count = to - from;
            kernels::PreparedInput &input = keys[item];
            input.tokens = count;
            input.cols = headDim;
            input.values.resize(count * headDim);
            float *values = transposed.data() + offsets[item / heads] * width + h * headDim * count;
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t row = (from + j) * width + h * headDim;
                std::copy_n(k + row, headDim, input.values.data() + j * headDim);
                for (std::size_t i = 0; i < headDim; ++i) {
                    values[i * count + j] = v[row + i];
                }
            }
        }
    });
    // The work: (segment, head, block of queries).
    struct Item {
        std::size_t segment;
        std::size_t head;
        std::size_t first;
        std::size_t last;
    };
    std::vector<Item> items;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        for (std::size_t h = 0; h < heads; ++h) {
            for (std::size_t t = segments[s].first; t < segments[s].last; t += queryBlock) {
                items.push_back({s, h, t, std::min(segments[s].last, t + queryBlock)});
            }
        }
    }
    pool.parallelFor(items.size(), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<float> block(queryBlock * headDim), scores;
        kernels::PreparedInput weights;
        for (std::size_t index = begin; index < end; ++index) {
            const Item &item = items[index];
            const Segment &segment = segments[item.segment];
            const std::size_t count = segment.span.second - segment.span.first;
            const std::size_t rows = item.last - item.first;
            if (count == 0) {
                for (std::size_t r = 0; r < rows; ++r) {
                    std::fill_n(out + (item.first + r) * width + item.head * headDim, headDim,
                                0.0f);
                }
                continue;
            }
            // The block's queries, scaled, as the matrix the keys multiply: scores come out one
            // key per row.
            for (std::size_t r = 0; r < rows; ++r) {
                const float *query = q + (item.first + r) * width + item.head * headDim;
                for (std::size_t i = 0; i < headDim; ++i) {
                    block[r * headDim + i] = query[i] * scale;
                }
            }
            Matrix queries;
            queries.rows = static_cast<std::int64_t>(rows);
            queries.cols = static_cast<std::int64_t>(headDim);
            queries.data = reinterpret_cast<const std::byte *>(block.data());
            scores.resize(count * rows);
            kernels::matmulRows(queries, keys[item.segment * heads + item.head], 0, rows,
                                scores.data(), rows);
            // Each query's weights over the keys, one query per row.
            weights.tokens = rows;
            weights.cols = count;
            weights.integer = false;
            weights.values.resize(rows * count);
            for (std::size_t j = 0; j < count; ++j) {
                for (std::size_t r = 0; r < rows; ++r) {
                    weights.values[r * count + j] = scores[j * rows + r];
                }
            }
            for (std::size_t r = 0; r < rows; ++r) {
                kernels::softmax(weights.values.data() + r * count, count);
            }
            Matrix values;
            values.rows = static_cast<std::int64_t>(headDim);
            values.cols = static_cast<std::int64_t>(count);
            values.data = reinterpret_cast<const std::byte *>(
                transposed.data() + offsets[item.segment] * width + item.head * headDim * count);
            kernels::matmulRows(values, weights, 0, headDim,
                                out + item.first * width + item.head * headDim, width);
        }
    });
}

void geluTanh(float *x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = kernels::geluTanh(x[i]);
    }
}

} // namespace zorva::local::vision
