// Scaled dot-product attention over cached keys and values: one query head, or a block of
// queries that share their keys (the heads of one key-value head over some prompt tokens).
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Attention.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void AttendScores(const float *query, const float *keys, std::size_t stride,
                         std::size_t count, std::size_t headDim, float scale, float softcap,
                         float *scores) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    for (std::size_t t = 0; t < count; ++t) {
        const float *key = keys + t * stride;
        auto dot = hn::Zero(df);
        std::size_t i = 0;
        for (; i + lanes <= headDim; i += lanes) {
            dot = hn::MulAdd(hn::LoadU(df, query + i), hn::LoadU(df, key + i), dot);
        }
        float sum = hn::GetLane(hn::SumOfLanes(df, dot));
        for (; i < headDim; ++i) {
            sum += query[i] * key[i];
        }
        float score = sum * scale;
        if (softcap > 0) {
            score = std::tanh(score / softcap) * softcap;
        }
        scores[t] = score;
    }
}

static void AttendValues(const float *weights, const float *values, std::size_t stride,
                         std::size_t count, std::size_t headDim, float *out) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    std::size_t i = 0;
    for (; i + lanes <= headDim; i += lanes) {
        auto sum = hn::Zero(df);
        for (std::size_t t = 0; t < count; ++t) {
            sum = hn::MulAdd(hn::Set(df, weights[t]), hn::LoadU(df, values + t * stride + i), sum);
        }
        hn::StoreU(sum, df, out + i);
    }
    for (; i < headDim; ++i) {
        float sum = 0;
        for (std::size_t t = 0; t < count; ++t) {
            sum += weights[t] * values[t * stride + i];
        }
        out[i] = sum;
    }
}

// Scores of `Queries` queries against keys [0, count) laid out by dimension (`kt[d * padded + k]`),
// `padded` a multiple of two vectors: each key vector is loaded once for all the queries.
template <std::size_t Queries>
static void blockScores(const float *const *queries, const float *kt, std::size_t padded,
                        std::size_t count, std::size_t headDim, float scale, float *scores,
                        std::size_t scoreStride) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const auto factor = hn::Set(df, scale);
    for (std::size_t k = 0; k < count; k += 2 * lanes) {
        decltype(hn::Zero(df)) first[Queries];
        decltype(hn::Zero(df)) second[Queries];
        for (std::size_t q = 0; q < Queries; ++q) {
            first[q] = hn::Zero(df);
            second[q] = hn::Zero(df);
        }
        for (std::size_t d = 0; d < headDim; ++d) {
            const auto k0 = hn::Load(df, kt + d * padded + k);
            const auto k1 = hn::Load(df, kt + d * padded + k + lanes);
            for (std::size_t q = 0; q < Queries; ++q) {
                const auto value = hn::Set(df, queries[q][d]);
                first[q] = hn::MulAdd(value, k0, first[q]);
                second[q] = hn::MulAdd(value, k1, second[q]);
            }
        }
        for (std::size_t q = 0; q < Queries; ++q) {
            hn::Store(hn::Mul(first[q], factor), df, scores + q * scoreStride + k);
            hn::Store(hn::Mul(second[q], factor), df, scores + q * scoreStride + k + lanes);
        }
    }
}

// out[q] = sum_k weights[q][k] values[k] over keys [0, count) for `Queries` queries, `Vectors`
// vectors of the head's dimensions from `offset`: each value vector is loaded once for all.
template <std::size_t Queries, std::size_t Vectors>
static void blockValues(const float *weights, std::size_t weightStride, const float *values,
                        std::size_t stride, std::size_t count, std::size_t offset,
                        float *const *out) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    decltype(hn::Zero(df)) sum[Queries][Vectors];
    for (std::size_t q = 0; q < Queries; ++q) {
        for (std::size_t v = 0; v < Vectors; ++v) {
            sum[q][v] = hn::Zero(df);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const float *row = values + k * stride + offset;
        for (std::size_t q = 0; q < Queries; ++q) {
            const auto weight = hn::Set(df, weights[q * weightStride + k]);
            for (std::size_t v = 0; v < Vectors; ++v) {
                sum[q][v] = hn::MulAdd(weight, hn::LoadU(df, row + v * lanes), sum[q][v]);
            }
        }
    }
    for (std::size_t q = 0; q < Queries; ++q) {
        for (std::size_t v = 0; v < Vectors; ++v) {
            hn::StoreU(sum[q][v], df, out[q] + offset + v * lanes);
        }
    }
}

static std::size_t AttendBlockScratch(std::size_t queries, std::size_t count, std::size_t headDim) {
    const hn::ScalableTag<float> df;
    const std::size_t block = 2 * hn::Lanes(df);
    const std::size_t padded = (count + block - 1) / block * block;
    return padded * (headDim + queries) + block;
}

static void AttendBlock(const float *const *queries, const std::size_t *counts,
                        std::size_t queryCount, const float *keys, const float *values,
                        std::size_t stride, std::size_t headDim, float scale, float softcap,
                        float *scratch, float *const *out) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t block = 2 * lanes;
    std::size_t count = 0;
    for (std::size_t q = 0; q < queryCount; ++q) {
        count = std::max(count, counts[q]);
    }
    const std::size_t padded = (count + block - 1) / block * block;
    // Aligned for whole-vector loads.
    float *kt = scratch +
                (block - reinterpret_cast<std::uintptr_t>(scratch) / sizeof(float) % block) % block;
    float *scores = kt + padded * headDim;
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t d = 0; d < headDim; ++d) {
            kt[d * padded + k] = keys[k * stride + d];
        }
    }
    for (std::size_t d = 0; d < headDim; ++d) {
        std::fill(kt + d * padded + count, kt + (d + 1) * padded, 0.0f);
    }
    std::size_t q = 0;
    for (; q + 4 <= queryCount; q += 4) {
        blockScores<4>(queries + q, kt, padded, count, headDim, scale, scores + q * padded, padded);
    }
    for (; q < queryCount; ++q) {
        blockScores<1>(queries + q, kt, padded, count, headDim, scale, scores + q * padded, padded);
    }
    for (q = 0; q < queryCount; ++q) {
        float *row = scores + q * padded;
        if (softcap > 0) {
            for (std::size_t k = 0; k < counts[q]; ++k) {
                row[k] = std::tanh(row[k] / softcap) * softcap;
            }
        }
        softmax(row, counts[q]);
        std::fill(row + counts[q], row + padded, 0.0f);
    }
    const std::size_t vectors = headDim / lanes;
    for (q = 0; q < queryCount; q += 2) {
        const bool pair = q + 2 <= queryCount;
        const std::size_t span = pair ? std::max(counts[q], counts[q + 1]) : counts[q];
        // `width` vectors of the head's dimensions from vector `v`, for the pair or the one.
        const auto valuesAt = [&](auto width, std::size_t v) {
            if (pair) {
                blockValues<2, decltype(width)::value>(scores + q * padded, padded, values, stride,
                                                       span, v * lanes, out + q);
            } else {
                blockValues<1, decltype(width)::value>(scores + q * padded, padded, values, stride,
                                                       span, v * lanes, out + q);
            }
        };
        std::size_t v = 0;
        for (; v + 4 <= vectors; v += 4) {
            valuesAt(std::integral_constant<std::size_t, 4>{}, v);
        }
        for (; v < vectors; ++v) {
            valuesAt(std::integral_constant<std::size_t, 1>{}, v);
        }
        for (std::size_t i = q; i < q + (pair ? 2 : 1); ++i) {
            for (std::size_t d = vectors * lanes; d < headDim; ++d) {
                float sum = 0;
                for (std::size_t k = 0; k < counts[i]; ++k) {
                    sum += scores[i * padded + k] * values[k * stride + d];
                }
                out[i][d] = sum;
            }
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(AttendScores);
HWY_EXPORT(AttendValues);
HWY_EXPORT(AttendBlockScratch);
HWY_EXPORT(AttendBlock);

void attendHead(const float *query, const float *keys, const float *values, std::size_t stride,
                std::size_t count, std::size_t headDim, float scale, float softcap, float *scratch,
                float *out) {
    HWY_DYNAMIC_DISPATCH(AttendScores)
    (query, keys, stride, count, headDim, scale, softcap, scratch);
    softmax(scratch, count);
    HWY_DYNAMIC_DISPATCH(AttendValues)(scratch, values, stride, count, headDim, out);
}

std::size_t attendBlockScratch(std::size_t queries, std::size_t count, std::size_t headDim) {
    return HWY_DYNAMIC_DISPATCH(AttendBlockScratch)(queries, count, headDim);
}

void attendBlock(const float *const *queries, const std::size_t *counts, std::size_t queryCount,
                 const float *keys, const float *values, std::size_t stride, std::size_t headDim,
                 float scale, float softcap, float *scratch, float *const *out) {
    if (queryCount != 0) {
        HWY_DYNAMIC_DISPATCH(AttendBlock)
        (queries, counts, queryCount, keys, values, stride, headDim, scale, softcap, scratch, out);
    }
}

} // namespace zorva::local::kernels
#endif
