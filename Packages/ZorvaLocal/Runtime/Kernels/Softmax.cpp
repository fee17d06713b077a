// Softmax of a score vector.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Softmax.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void Softmax(float *x, std::size_t n) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    float top = x[0];
    std::size_t i = 0;
    if (n >= lanes) {
        auto best = hn::LoadU(df, x);
        for (i = lanes; i + lanes <= n; i += lanes) {
            best = hn::Max(best, hn::LoadU(df, x + i));
        }
        top = hn::GetLane(hn::MaxOfLanes(df, best));
    }
    for (; i < n; ++i) {
        top = std::max(top, x[i]);
    }
    const auto shift = hn::Set(df, top);
    auto sums = hn::Zero(df);
    for (i = 0; i + lanes <= n; i += lanes) {
        const auto e = hn::Exp(df, hn::Sub(hn::LoadU(df, x + i), shift));
        hn::StoreU(e, df, x + i);
        sums = hn::Add(sums, e);
    }
    float sum = hn::GetLane(hn::SumOfLanes(df, sums));
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - top);
        sum += x[i];
    }
    const float inverse = 1.0f / sum;
    const auto scale = hn::Set(df, inverse);
    for (i = 0; i + lanes <= n; i += lanes) {
        hn::StoreU(hn::Mul(hn::LoadU(df, x + i), scale), df, x + i);
    }
    for (; i < n; ++i) {
        x[i] *= inverse;
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(Softmax);

void softmax(float *x, std::size_t n) {
    if (n != 0) {
        HWY_DYNAMIC_DISPATCH(Softmax)(x, n);
    }
}

} // namespace zorva::local::kernels
#endif
