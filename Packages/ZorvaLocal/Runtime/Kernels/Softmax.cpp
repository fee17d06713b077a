// Softmax of a score vector, and the activations of feed-forward blocks, gated and plain.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named by this string once per target, so the string must
// resolve to this very file and has to change if the file is moved or renamed.
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/Softmax.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/Activation.hpp"
#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>

// From here to HWY_AFTER_NAMESPACE the code is compiled once per target, each time with another
// HWY_NAMESPACE, so the copies of one function do not collide. The part under HWY_ONCE is compiled
// a single time.
HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Works in place in three passes: find the largest score, replace each score by its exponential
// while summing, then divide by the sum. It reads x[0] at once, so n must be at least 1.
static void Softmax(float *x, std::size_t n) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    float top = x[0];
    std::size_t i = 0;
    // With fewer elements than lanes a full load would read past the end; i then stays 0 and the
    // scalar loop looks at all of them.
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
    // Subtracting the largest score keeps every exponent of finite scores at or below 0, so
    // nothing overflows and the sum is at least about 1. Scores {1000, 999} become exponents 0 and
    // -1, then 1 and 0.368, and after division by 1.368 they are 0.731 and 0.269.
    const auto shift = hn::Set(df, top);
    auto sums = hn::Zero(df);
    for (i = 0; i + lanes <= n; i += lanes) {
        const auto e = hn::Exp(df, hn::Sub(hn::LoadU(df, x + i), shift));
        hn::StoreU(e, df, x + i);
        sums = hn::Add(sums, e);
    }
    float sum = hn::GetLane(hn::SumOfLanes(df, sums));
    // Goes on where the vector loop stopped: with 8 lanes and n = 203 the vectors cover 200
    // elements and this loop the last 3.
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

// gate[i] = act(gate[i]) * up[i], act SiLU (x / (1 + e^-x)) or GELU's tanh approximation.
static void GatedActivation(float *gate, const float *up, std::size_t n, bool gelu) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto half = hn::Set(df, 0.5f);
    // e^-x overflows past this; x / (1 + e^-x) is then zero to float precision anyway.
    const auto largest = hn::Set(df, 88.0f);
    const auto root = hn::Set(df, std::sqrt(2.0f / 3.14159265358979f));
    const auto cubic = hn::Set(df, 0.044715f);
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto x = hn::LoadU(df, gate + i);
        decltype(hn::Zero(df)) activated;
        if (gelu) {
            // MulAdd(a, b, c) is a * b + c, so this is root * (x + 0.044715 x^3), the same
            // argument the scalar tail passes to tanh.
            const auto inner = hn::Mul(root, hn::MulAdd(hn::Mul(cubic, hn::Mul(x, x)), x, x));
            activated = hn::Mul(hn::Mul(half, x), hn::Add(one, hn::Tanh(df, inner)));
        } else {
            const auto e = hn::Exp(df, hn::Min(hn::Neg(x), largest));
            activated = hn::Div(x, hn::Add(one, e));
        }
        hn::StoreU(hn::Mul(activated, hn::LoadU(df, up + i)), df, gate + i);
    }
    for (; i < n; ++i) {
        const float x = gate[i];
        // The exponent needs no clamp here: for x = -100 std::exp gives infinity and the quotient
        // is -0, which agrees with the vector result to float precision.
        const float activated = gelu ? 0.5f * x *
                                           (1.0f + std::tanh(std::sqrt(2.0f / 3.14159265358979f) *
                                                             (x + 0.044715f * x * x * x)))
                                     : x / (1.0f + std::exp(-x));
        gate[i] = activated * up[i];
    }
}

static void Activation(float *x, std::size_t n, PlainActivation kind) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const auto one = hn::Set(df, 1.0f);
    const auto half = hn::Set(df, 0.5f);
    // e^-x overflows past this; x / (1 + e^-x) is then zero to float precision anyway.
    const auto largest = hn::Set(df, 88.0f);
    // The minus sign is part of the constant, so quick * v is already the exponent of x / (1 +
    // e^(-1.702 x)).
    const auto quick = hn::Set(df, -1.702f);
    const auto root = hn::Set(df, std::sqrt(2.0f / 3.14159265358979f));
    const auto cubic = hn::Set(df, 0.044715f);
    // Every kind other than geluTanh takes the quickGelu branch, in the vector loop and in the
    // tail alike.
    const bool gelu = kind == PlainActivation::geluTanh;
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const auto v = hn::LoadU(df, x + i);
        if (gelu) {
            const auto inner = hn::Mul(root, hn::MulAdd(hn::Mul(cubic, hn::Mul(v, v)), v, v));
            hn::StoreU(hn::Mul(hn::Mul(half, v), hn::Add(one, hn::Tanh(df, inner))), df, x + i);
        } else {
            const auto e = hn::Exp(df, hn::Min(hn::Mul(quick, v), largest));
            hn::StoreU(hn::Div(v, hn::Add(one, e)), df, x + i);
        }
    }
    for (; i < n; ++i) {
        x[i] = gelu ? geluTanh(x[i]) : quickGelu(x[i]);
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

// Builds the table of this function's per-target versions, from which HWY_DYNAMIC_DISPATCH picks
// one at run time.
HWY_EXPORT(Softmax);
HWY_EXPORT(GatedActivation);
HWY_EXPORT(Activation);

void activation(float *x, std::size_t n, PlainActivation kind) {
    // Must come before the dispatch, because the check may disable a target and so change which
    // version is picked. Calls made by the check itself return from it at once.
    checkVectorKernels();
    HWY_DYNAMIC_DISPATCH(Activation)(x, n, kind);
}

void softmax(float *x, std::size_t n) {
    checkVectorKernels();
    // An empty vector stops here, since Softmax reads x[0]; the other two kernels simply run no
    // loop when n is 0.
    if (n != 0) {
        HWY_DYNAMIC_DISPATCH(Softmax)(x, n);
    }
}

void gatedActivation(float *gate, const float *up, std::size_t n, bool gelu) {
    checkVectorKernels();
    HWY_DYNAMIC_DISPATCH(GatedActivation)(gate, up, n, gelu);
}

} // namespace zorva::local::kernels
#endif
