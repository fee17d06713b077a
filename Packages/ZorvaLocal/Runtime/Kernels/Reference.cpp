/*
 * Scalar versions of the model's numeric kernels, written as plain loops. Sums accumulate in
 * double and narrow to float only once complete, which limits rounding loss over long vectors.
 * Attention builds on the softmax here, while the other kernels run independently. Callers own
 * every output and scratch buffer.
 */
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::local::kernels::reference {

// Only outputs rowBegin to rowEnd - 1 of each token are written, so disjoint row ranges can fill
// one y. With ldy 4, token 1 and row 2 land in y[6].
void matmulRows(const Matrix &matrix, const float *x, std::size_t tokens, std::size_t rowBegin,
                std::size_t rowEnd, float *y, std::size_t ldy) {
    const auto cols = static_cast<std::size_t>(matrix.cols);
    std::vector<float> row(cols);
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        // Each row is expanded once and reused for all tokens, which is why the row loop is
        // outermost.
        dequantizeRow(matrix, static_cast<std::int64_t>(r), row.data());
        for (std::size_t t = 0; t < tokens; ++t) {
            double sum = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                sum += static_cast<double>(row[c]) * x[t * cols + c];
            }
            y[t * ldy + r] = static_cast<float>(sum);
        }
    }
}

void rmsNorm(const float *x, const float *weight, std::size_t n, float eps, bool addOne,
             float *out) {
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        squares += static_cast<double>(x[i]) * x[i];
    }
    // A positive eps keeps the divisor nonzero when x is all zeros.
    const auto inverse =
        static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + eps));
    for (std::size_t i = 0; i < n; ++i) {
        // With addOne, weight is an offset from one, so 0 means unit gain.
        out[i] = x[i] * inverse * (addOne ? 1.0f + weight[i] : weight[i]);
    }
}

void softmax(float *x, std::size_t n) {
    // Subtracting the maximum caps every exponent at 0, so large scores cannot overflow exp. n
    // must be at least 1.
    const float top = *std::max_element(x, x + n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - top);
        sum += x[i];
    }
    const auto inverse = static_cast<float>(1.0 / sum);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] *= inverse;
    }
}

// With headDim 8 and rotaryDim 4, v[0] pairs with v[2] and v[1] with v[3]; v[4] to v[7] stay
// unchanged.
void rotary(float *x, std::size_t heads, std::size_t headDim, std::size_t rotaryDim,
            const float *cos, const float *sin) {
    const std::size_t half = rotaryDim / 2;
    for (std::size_t h = 0; h < heads; ++h) {
        float *v = x + h * headDim;
        for (std::size_t i = 0; i < half; ++i) {
            // Both inputs are saved first because the rotation overwrites them in place.
            const float a = v[i];
            const float b = v[i + half];
            v[i] = a * cos[i] - b * sin[i];
            v[i + half] = b * cos[i] + a * sin[i];
        }
    }
}

void attendHead(const float *query, const float *keys, const float *values, std::size_t stride,
                std::size_t count, std::size_t headDim, float scale, float softcap, float *scratch,
                float *out) {
    for (std::size_t t = 0; t < count; ++t) {
        double dot = 0;
        for (std::size_t i = 0; i < headDim; ++i) {
            dot += static_cast<double>(query[i]) * keys[t * stride + i];
        }
        float score = static_cast<float>(dot) * scale;
        // Squashes scores smoothly into ±softcap: 100 with a cap of 50 becomes about 48.2. Zero or
        // less disables it.
        if (softcap > 0) {
            score = std::tanh(score / softcap) * softcap;
        }
        scratch[t] = score;
    }
    // scratch needs room for count floats and holds the attention weights from here on.
    softmax(scratch, count);
    for (std::size_t i = 0; i < headDim; ++i) {
        double sum = 0;
        for (std::size_t t = 0; t < count; ++t) {
            sum += static_cast<double>(scratch[t]) * values[t * stride + i];
        }
        out[i] = static_cast<float>(sum);
    }
}

} // namespace zorva::local::kernels::reference
