// Root-mean-square normalisation.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Norm.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaCore/Support/Check.hpp"
#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void RmsNorm(const float *x, const float *weight, std::size_t n, float eps, bool addOne,
                    float *out) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    auto squares = hn::Zero(df);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto v = hn::LoadU(df, x + i);
        squares = hn::MulAdd(v, v, squares);
    }
    float sum = hn::GetLane(hn::SumOfLanes(df, squares));
    for (std::size_t j = i; j < n; ++j) {
        sum += x[j] * x[j];
    }
    const float inverse = 1.0f / std::sqrt(sum / static_cast<float>(n) + eps);
    const auto scale = hn::Set(df, inverse);
    const auto one = hn::Set(df, addOne ? 1.0f : 0.0f);
    for (i = 0; i + lanes <= n; i += lanes) {
        const auto w = hn::Add(hn::LoadU(df, weight + i), one);
        hn::StoreU(hn::Mul(hn::Mul(hn::LoadU(df, x + i), scale), w), df, out + i);
    }
    for (; i < n; ++i) {
        out[i] = x[i] * inverse * (addOne ? 1.0f + weight[i] : weight[i]);
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(RmsNorm);

void rmsNorm(const float *x, const float *weight, std::size_t n, float eps, bool addOne,
             float *out) {
    checkVectorKernels();
    // An empty row would divide by zero; a null one would be read.
    ZORVA_VERIFY(n > 0 && x != nullptr && weight != nullptr && out != nullptr);
    HWY_DYNAMIC_DISPATCH(RmsNorm)(x, weight, n, eps, addOne, out);
}

} // namespace zorva::local::kernels
#endif
