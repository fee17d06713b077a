// Dense matrix products over F32, F16 and BF16 weights, four tokens at a time.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
// Must name this very file, because foreach_target includes that path again for each further
// target.
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/DenseMatMul.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One full vector of weights from column c on, widened to float. It reads a whole vector without a
// mask, so the caller must keep c plus the lane count within the row. The loads are unaligned, as
// c and the row start can fall anywhere.
template <DType Type, class D>
static auto loadWeights(D df, const std::byte *row, std::size_t c) {
    if constexpr (Type == DType::f32) {
        return hn::LoadU(df, reinterpret_cast<const float *>(row) + c);
    } else if constexpr (Type == DType::f16) {
        const hn::Rebind<hwy::float16_t, D> dh;
        return hn::PromoteTo(df, hn::LoadU(dh, reinterpret_cast<const hwy::float16_t *>(row) + c));
    } else {
        const hn::RebindToUnsigned<D> du;
        const hn::Rebind<std::uint16_t, D> du16;
        // A bf16 is the upper half of a float32, so widening is a shift with no rounding: 0x3F80
        // becomes 0x3F800000, which is 1.0.
        const auto bits =
            hn::PromoteTo(du, hn::LoadU(du16, reinterpret_cast<const std::uint16_t *>(row) + c));
        return hn::BitCast(df, hn::ShiftLeft<16>(bits));
    }
}

// Tokens is a compile-time count, so each weight vector is loaded and widened once and then used
// for all of the tokens, with one running sum per token. The caller must ensure that firstToken +
// Tokens does not pass in.tokens.
template <DType Type, int Tokens>
static void denseRows(const Matrix &m, const PreparedInput &in, std::size_t firstToken,
                      std::size_t rowBegin, std::size_t rowEnd, float *y, std::size_t ldy) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t cols = in.cols;
    const std::size_t rowBytes = cols * dtypeSize(Type);
    const float *x[Tokens];
    for (int t = 0; t < Tokens; ++t) {
        x[t] = in.values.data() + (firstToken + static_cast<std::size_t>(t)) * cols;
    }
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        // Rows lie back to back with no padding, so the stride follows from cols and the element
        // size alone.
        const std::byte *row = m.data + r * rowBytes;
        decltype(hn::Zero(df)) total[Tokens];
        for (int t = 0; t < Tokens; ++t) {
            total[t] = hn::Zero(df);
        }
        std::size_t c = 0;
        for (; c + lanes <= cols; c += lanes) {
            const auto w = loadWeights<Type>(df, row, c);
            for (int t = 0; t < Tokens; ++t) {
                total[t] = hn::MulAdd(w, hn::LoadU(df, x[t] + c), total[t]);
            }
        }
        for (int t = 0; t < Tokens; ++t) {
            float sum = hn::GetLane(hn::SumOfLanes(df, total[t]));
            // c still stands at the first column the vectors left over: with 70 columns and 16
            // lanes it is 64, and the last 6 products are added one by one.
            for (std::size_t i = c; i < cols; ++i) {
                sum += elementAt(Type, row, i) * x[t][i];
            }
            // Overwrites y rather than adding to it, and touches only columns rowBegin to rowEnd -
            // 1, so calls on disjoint row ranges write separate elements.
            y[(firstToken + static_cast<std::size_t>(t)) * ldy + r] = sum;
        }
    }
}

template <DType Type>
static void denseAllTokens(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                           std::size_t rowEnd, float *y, std::size_t ldy) {
    std::size_t t = 0;
    // With 10 tokens, groups start at 0 and 4, then tokens 8 and 9 go singly.
    for (; t + 4 <= in.tokens; t += 4) {
        denseRows<Type, 4>(m, in, t, rowBegin, rowEnd, y, ldy);
    }
    for (; t < in.tokens; ++t) {
        denseRows<Type, 1>(m, in, t, rowBegin, rowEnd, y, ldy);
    }
}

static void DenseMatmulRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                            std::size_t rowEnd, float *y, std::size_t ldy) {
    noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts, "dense",
               hwy::TargetName(HWY_TARGET));
    switch (m.dtype) {
    case DType::f16:
        return denseAllTokens<DType::f16>(m, in, rowBegin, rowEnd, y, ldy);
    case DType::bf16:
        return denseAllTokens<DType::bf16>(m, in, rowBegin, rowEnd, y, ldy);
    // Any other dtype is read as 4-byte floats.
    default:
        return denseAllTokens<DType::f32>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

// Builds the table of per-target versions once, under HWY_ONCE, for the dispatch below to choose
// from at run time.
HWY_EXPORT(DenseMatmulRows);

void denseMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                     std::size_t rowEnd, float *y, std::size_t ldy) {
    HWY_DYNAMIC_DISPATCH(DenseMatmulRows)(matrix, input, rowBegin, rowEnd, y, ldy);
}

} // namespace zorva::local::kernels
#endif
