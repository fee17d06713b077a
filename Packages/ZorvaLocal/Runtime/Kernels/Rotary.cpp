// Rotary position embedding in the half-split layout.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Rotary.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void Rotary(float *x, std::size_t heads, std::size_t headDim, std::size_t rotaryDim,
                   const float *cos, const float *sin) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t half = rotaryDim / 2;
    for (std::size_t h = 0; h < heads; ++h) {
        float *v = x + h * headDim;
        std::size_t i = 0;
        for (; i + lanes <= half; i += lanes) {
            const auto a = hn::LoadU(df, v + i);
            const auto b = hn::LoadU(df, v + half + i);
            const auto c = hn::LoadU(df, cos + i);
            const auto s = hn::LoadU(df, sin + i);
            hn::StoreU(hn::NegMulAdd(b, s, hn::Mul(a, c)), df, v + i);
            hn::StoreU(hn::MulAdd(a, s, hn::Mul(b, c)), df, v + half + i);
        }
        for (; i < half; ++i) {
            const float a = v[i];
            const float b = v[i + half];
            v[i] = a * cos[i] - b * sin[i];
            v[i + half] = b * cos[i] + a * sin[i];
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(Rotary);

void rotary(float *x, std::size_t heads, std::size_t headDim, std::size_t rotaryDim,
            const float *cos, const float *sin) {
    checkVectorKernels();
    HWY_DYNAMIC_DISPATCH(Rotary)(x, heads, headDim, rotaryDim, cos, sin);
}

} // namespace zorva::local::kernels
#endif
