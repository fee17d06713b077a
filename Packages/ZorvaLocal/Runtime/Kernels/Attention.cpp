// Scaled dot-product attention of one query head over cached keys and values.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Attention.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <cmath>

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

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(AttendScores);
HWY_EXPORT(AttendValues);

void attendHead(const float *query, const float *keys, const float *values, std::size_t stride,
                std::size_t count, std::size_t headDim, float scale, float softcap, float *scratch,
                float *out) {
    HWY_DYNAMIC_DISPATCH(AttendScores)
    (query, keys, stride, count, headDim, scale, softcap, scratch);
    softmax(scratch, count);
    HWY_DYNAMIC_DISPATCH(AttendValues)(scratch, values, stride, count, headDim, out);
}

} // namespace zorva::local::kernels
#endif
