// Blocked (flash-style) scaled dot-product attention over cached keys and values: the queries
// that share a key-value head take the cached positions a tile at a time with a running softmax,
// so a long cache is read once per head and never held as one row of scores. Queries lie in the
// vector lanes (each tile's scores come out one position per vector), so one query head or a
// whole group takes the same path, and the per-query softmax needs no reduction across lanes.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Attention.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#ifndef ZORVA_LOCAL_ATTENTION_ONCE
#define ZORVA_LOCAL_ATTENTION_ONCE
namespace zorva::local::kernels {
namespace {

// Positions one step of a span takes.
constexpr std::size_t attentionTile = 64;
// Queries are laid out this many lanes apart whatever the target, so that a state sized on one
// target reads alike on every other (the widest vector holds 16 floats).
constexpr std::size_t attentionLanes = 16;

std::size_t paddedQueries(std::size_t queries) {
    return (queries + attentionLanes - 1) / attentionLanes * attentionLanes;
}

// Where the parts of a state lie: the largest score and the weight of each query, then the
// weighted values by dimension (`padded` apart).
template <class Float>
struct StateLayout {
    Float *largest;
    Float *weight;
    Float *sums;
};

template <class Float>
StateLayout<Float> stateLayout(Float *state, std::size_t padded) {
    return {state, state + padded, state + 2 * padded};
}

} // namespace
} // namespace zorva::local::kernels
#endif

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using Df = hn::ScalableTag<float>;
using Vf = decltype(hn::Zero(Df()));
static_assert(HWY_LANES(float) <= attentionLanes);

// Scores of rows [0, R) of `keys` (`keyStride` floats apart) against `V` vectors of queries from
// vector `qv`, the queries laid out by dimension (`qt[d * padded + q]`, already scaled).
template <std::size_t V, std::size_t R>
static void scoreRun(const float *qt, std::size_t padded, std::size_t qv, const float *keys,
                     std::size_t keyStride, std::size_t headDim, float *scores) {
    const Df df;
    const std::size_t lanes = hn::Lanes(df);
    Vf acc[R][V];
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t v = 0; v < V; ++v) {
            acc[r][v] = hn::Zero(df);
        }
    }
    for (std::size_t d = 0; d < headDim; ++d) {
        Vf q[V];
        for (std::size_t v = 0; v < V; ++v) {
            q[v] = hn::LoadU(df, qt + d * padded + (qv + v) * lanes);
        }
        for (std::size_t r = 0; r < R; ++r) {
            const auto k = hn::Set(df, keys[r * keyStride + d]);
            for (std::size_t v = 0; v < V; ++v) {
                acc[r][v] = hn::MulAdd(k, q[v], acc[r][v]);
            }
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t v = 0; v < V; ++v) {
            hn::StoreU(acc[r][v], df, scores + r * padded + (qv + v) * lanes);
        }
    }
}

// sums[d][q] = sums[d][q] * corr[q] + sum_k values[k][d] * probs[k][q] for dimensions
// [d0, d0 + R) and `V` vectors of queries from vector `qv`, over `count` positions.
template <std::size_t V, std::size_t R>
static void valueRun(const float *probs, std::size_t padded, std::size_t qv, const float *values,
                     std::size_t valueStride, std::size_t count, std::size_t d0, const float *corr,
                     float *sums) {
    const Df df;
    const std::size_t lanes = hn::Lanes(df);
    Vf acc[R][V];
    for (std::size_t v = 0; v < V; ++v) {
        const auto c = hn::LoadU(df, corr + (qv + v) * lanes);
        for (std::size_t r = 0; r < R; ++r) {
            acc[r][v] = hn::Mul(hn::LoadU(df, sums + (d0 + r) * padded + (qv + v) * lanes), c);
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        Vf p[V];
        for (std::size_t v = 0; v < V; ++v) {
            p[v] = hn::LoadU(df, probs + k * padded + (qv + v) * lanes);
        }
        for (std::size_t r = 0; r < R; ++r) {
            const auto value = hn::Set(df, values[k * valueStride + d0 + r]);
            for (std::size_t v = 0; v < V; ++v) {
                acc[r][v] = hn::MulAdd(value, p[v], acc[r][v]);
            }
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t v = 0; v < V; ++v) {
            hn::StoreU(acc[r][v], df, sums + (d0 + r) * padded + (qv + v) * lanes);
        }
    }
}

// Positions [0, count) of a tile for query vectors [0, vectors): pairs of vectors while they
// last, runs of rows within each.
template <std::size_t V>
static void scoreVectors(const float *qt, std::size_t padded, std::size_t qv, const float *keys,
                         std::size_t keyStride, std::size_t count, std::size_t headDim,
                         float *scores) {
    constexpr std::size_t rows = V == 1 ? 8 : 4;
    std::size_t k = 0;
    for (; k + rows <= count; k += rows) {
        scoreRun<V, rows>(qt, padded, qv, keys + k * keyStride, keyStride, headDim,
                          scores + k * padded);
    }
    for (; k < count; ++k) {
        scoreRun<V, 1>(qt, padded, qv, keys + k * keyStride, keyStride, headDim,
                       scores + k * padded);
    }
}

template <std::size_t V>
static void valueVectors(const float *probs, std::size_t padded, std::size_t qv,
                         const float *values, std::size_t valueStride, std::size_t count,
                         std::size_t headDim, const float *corr, float *sums) {
    constexpr std::size_t dims = V == 1 ? 8 : 4;
    std::size_t d = 0;
    for (; d + dims <= headDim; d += dims) {
        valueRun<V, dims>(probs, padded, qv, values, valueStride, count, d, corr, sums);
    }
    for (; d < headDim; ++d) {
        valueRun<V, 1>(probs, padded, qv, values, valueStride, count, d, corr, sums);
    }
}

// Rows [from, from + count) of a cache of f16 elements as floats, `headDim` to a row.
static void widenRows(const std::byte *rows, std::size_t stride, std::size_t from,
                      std::size_t count, std::size_t headDim, float *out) {
    const Df df;
    const hn::Rebind<hwy::float16_t, Df> dh;
    const std::size_t lanes = hn::Lanes(df);
    for (std::size_t k = 0; k < count; ++k) {
        const auto *row = reinterpret_cast<const hwy::float16_t *>(rows) + (from + k) * stride;
        float *target = out + k * headDim;
        std::size_t i = 0;
        for (; i + lanes <= headDim; i += lanes) {
            hn::StoreU(hn::PromoteTo(df, hn::LoadU(dh, row + i)), df, target + i);
        }
        for (; i < headDim; ++i) {
            target[i] = elementAt(DType::f16, reinterpret_cast<const std::byte *>(row), i);
        }
    }
}

static void AttendSpan(const SharedQueries &queries, const CachedHead &head, std::size_t from,
                       std::size_t to, float *scratch, float *state) {
    noteKernel(KernelWork::attention,
               head.type == DType::f16 ? "blocked over f16 rows" : "blocked over f32 rows",
               hwy::TargetName(HWY_TARGET));
    const Df df;
    const hn::RebindToSigned<Df> di;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t headDim = queries.headDim;
    const std::size_t padded = paddedQueries(queries.count);
    const std::size_t vectors = (queries.count + lanes - 1) / lanes;
    const auto s = stateLayout(state, padded);
    float *qt = scratch;
    float *scores = qt + headDim * padded;
    float *corr = scores + attentionTile * padded;
    float *keyTile = corr + padded;
    float *valueTile = keyTile + attentionTile * headDim;
    auto *begins = reinterpret_cast<std::int32_t *>(valueTile + attentionTile * headDim);
    auto *ends = begins + padded;

    // The queries by dimension, scaled; lanes past the last query stay empty and see nothing.
    std::size_t latestBegin = 0;
    std::size_t earliestEnd = std::numeric_limits<std::size_t>::max();
    std::fill(qt, qt + headDim * padded, 0.0f);
    std::fill(begins, ends + padded, 0);
    for (std::size_t q = 0; q < queries.count; ++q) {
        for (std::size_t d = 0; d < headDim; ++d) {
            qt[d * padded + q] = queries.rows[q][d] * queries.scale;
        }
        // Positions fit in 32 bits: clamp the window to the span before narrowing.
        begins[q] = static_cast<std::int32_t>(std::clamp(queries.begins[q], from, to) - from);
        ends[q] = static_cast<std::int32_t>(std::clamp(queries.ends[q], from, to) - from);
        latestBegin = std::max(latestBegin, queries.begins[q]);
        earliestEnd = std::min(earliestEnd, queries.ends[q]);
    }
    const auto lowest = hn::Set(df, -std::numeric_limits<float>::infinity());
    for (std::size_t v = 0; v < vectors; ++v) {
        hn::StoreU(lowest, df, s.largest + v * lanes);
        hn::StoreU(hn::Zero(df), df, s.weight + v * lanes);
    }
    std::fill(s.sums, s.sums + headDim * padded, 0.0f);
    const bool capped = queries.softcap > 0;
    const auto cap = hn::Set(df, queries.softcap);
    const auto inverseCap = hn::Set(df, capped ? 1.0f / queries.softcap : 0.0f);
    const bool widened = head.type == DType::f16;
    const auto *keyFloats = reinterpret_cast<const float *>(head.keys);
    const auto *valueFloats = reinterpret_cast<const float *>(head.values);

    for (std::size_t at = from; at < to; at += attentionTile) {
        const std::size_t count = std::min(attentionTile, to - at);
        const float *keys = keyFloats + at * head.stride;
        const float *values = valueFloats + at * head.stride;
        std::size_t stride = head.stride;
        if (widened) {
            widenRows(head.keys, head.stride, at, count, headDim, keyTile);
            widenRows(head.values, head.stride, at, count, headDim, valueTile);
            keys = keyTile;
            values = valueTile;
            stride = headDim;
        }
        std::size_t v = 0;
        for (; v + 2 <= vectors; v += 2) {
            scoreVectors<2>(qt, padded, v, keys, stride, count, headDim, scores);
        }
        for (; v < vectors; ++v) {
            scoreVectors<1>(qt, padded, v, keys, stride, count, headDim, scores);
        }
        // Every query sees the whole tile unless a window starts or an end falls inside it.
        const bool whole = at >= latestBegin && at + count <= earliestEnd;
        for (v = 0; v < vectors; ++v) {
            const auto begin = hn::LoadU(di, begins + v * lanes);
            const auto end = hn::LoadU(di, ends + v * lanes);
            auto top = lowest;
            for (std::size_t k = 0; k < count; ++k) {
                float *row = scores + k * padded + v * lanes;
                auto score = hn::LoadU(df, row);
                if (capped) {
                    score = hn::Mul(hn::Tanh(df, hn::Mul(score, inverseCap)), cap);
                }
                if (!whole) {
                    const auto position = hn::Set(di, static_cast<std::int32_t>(at - from + k));
                    const auto seen = hn::AndNot(hn::Lt(position, begin), hn::Lt(position, end));
                    score = hn::IfThenElse(hn::RebindMask(df, seen), score, lowest);
                }
                hn::StoreU(score, df, row);
                top = hn::Max(top, score);
            }
            const auto before = hn::LoadU(df, s.largest + v * lanes);
            const auto largest = hn::Max(before, top);
            // A query that has seen nothing yet keeps zero weights (and no infinite shift).
            const auto shift = hn::IfThenZeroElse(hn::Eq(largest, lowest), largest);
            auto total = hn::Zero(df);
            for (std::size_t k = 0; k < count; ++k) {
                float *row = scores + k * padded + v * lanes;
                const auto p = hn::Exp(df, hn::Sub(hn::LoadU(df, row), shift));
                hn::StoreU(p, df, row);
                total = hn::Add(total, p);
            }
            const auto c = hn::Exp(df, hn::Sub(before, shift));
            hn::StoreU(c, df, corr + v * lanes);
            hn::StoreU(largest, df, s.largest + v * lanes);
            hn::StoreU(hn::MulAdd(hn::LoadU(df, s.weight + v * lanes), c, total), df,
                       s.weight + v * lanes);
        }
        for (v = 0; v + 2 <= vectors; v += 2) {
            valueVectors<2>(scores, padded, v, values, stride, count, headDim, corr, s.sums);
        }
        for (; v < vectors; ++v) {
            valueVectors<1>(scores, padded, v, values, stride, count, headDim, corr, s.sums);
        }
    }
}

// The largest finite half: a larger magnitude saturates rather than becoming infinite.
constexpr float largestHalf = 65504.0f;

static void StoreCacheRow(const float *x, std::size_t n, DType type, std::byte *out) {
    if (type != DType::f16) {
        std::copy(x, x + n, reinterpret_cast<float *>(out));
        return;
    }
    std::size_t i = 0;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // The processor's conversion rounds to nearest even; the portable targets' emulation of it
    // truncates, so they take the scalar rounding below.
    const Df df;
    const hn::Rebind<hwy::float16_t, Df> dh;
    const std::size_t lanes = hn::Lanes(df);
    const auto high = hn::Set(df, largestHalf);
    const auto low = hn::Set(df, -largestHalf);
    auto *target = reinterpret_cast<hwy::float16_t *>(out);
    for (; i + lanes <= n; i += lanes) {
        hn::StoreU(hn::DemoteTo(dh, hn::Min(hn::Max(hn::LoadU(df, x + i), low), high)), dh,
                   target + i);
    }
#endif
    for (; i < n; ++i) {
        const std::uint16_t half = floatToHalf(std::clamp(x[i], -largestHalf, largestHalf));
        std::memcpy(out + 2 * i, &half, sizeof half);
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(AttendSpan);
HWY_EXPORT(StoreCacheRow);

std::size_t attentionStateFloats(std::size_t queries, std::size_t headDim) {
    return paddedQueries(queries) * (headDim + 2);
}

std::size_t attentionScratchFloats(std::size_t queries, std::size_t headDim) {
    const std::size_t padded = paddedQueries(queries);
    return padded * (headDim + attentionTile + 1) + 2 * attentionTile * headDim + 2 * padded;
}

void attendSpan(const SharedQueries &queries, const CachedHead &head, std::size_t from,
                std::size_t to, float *scratch, float *state) {
    checkVectorKernels();
    if (queries.count != 0) {
        HWY_DYNAMIC_DISPATCH(AttendSpan)(queries, head, from, to, scratch, state);
    }
}

void finishAttention(const float *const *states, std::size_t stateCount, std::size_t queries,
                     std::size_t headDim, float *const *out) {
    const std::size_t padded = paddedQueries(queries);
    for (std::size_t q = 0; q < queries; ++q) {
        float largest = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < stateCount; ++i) {
            largest = std::max(largest, states[i][q]);
        }
        float *result = out[q];
        std::fill(result, result + headDim, 0.0f);
        if (largest == -std::numeric_limits<float>::infinity()) {
            continue;
        }
        float weight = 0;
        for (std::size_t i = 0; i < stateCount; ++i) {
            const auto s = stateLayout(states[i], padded);
            if (s.largest[q] == -std::numeric_limits<float>::infinity()) {
                continue;
            }
            const float factor = std::exp(s.largest[q] - largest);
            weight += s.weight[q] * factor;
            for (std::size_t d = 0; d < headDim; ++d) {
                result[d] += s.sums[d * padded + q] * factor;
            }
        }
        const float inverse = 1.0f / weight;
        for (std::size_t d = 0; d < headDim; ++d) {
            result[d] *= inverse;
        }
    }
}

void storeCacheRow(const float *x, std::size_t n, DType type, std::byte *out) {
    checkVectorKernels();
    HWY_DYNAMIC_DISPATCH(StoreCacheRow)(x, n, type, out);
}

} // namespace zorva::local::kernels
#endif
