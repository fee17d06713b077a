// Quantised matrix products: one token (decode) and blocks of four (prompt batches), for
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file this macro names once per extra target, so the path has to
// resolve from the include directories and has to follow the file if it moves.
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/QuantMatMul.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <algorithm>

// Up to HWY_AFTER_NAMESPACE the code is compiled with the current target's instruction set.
// HWY_NAMESPACE is different on each pass, which keeps the copies of these static functions apart.
HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Groups that one vector of code words spans on this target: a vector holds whole groups, or
// a group takes several vectors.
template <int Bits, int Group>
constexpr std::size_t blockGroupsFor() {
    // A group of 32 codes takes 4 words at 4 bits and 2 words at 2 bits; 128 codes of 8 bits take
    // 32 words.
    constexpr std::size_t words = static_cast<std::size_t>(Group * Bits / 32);
    constexpr std::size_t lanes = HWY_LANES(std::uint32_t);
    // With 8 lanes, 4-bit groups of 32 give 8 / 4 = 2 groups a block, and 2-bit ones 8 / 2 = 4. A
    // group that fills the vector or exceeds it gives 1.
    return lanes > words ? lanes / words : 1;
}

// Codes of Bits in 32-bit words. The prepared inputs are ordered so that shifting a vector of
// words by k * Bits lines its codes up with contiguous inputs: blocks of blockGroups groups
// are interleaved together, and groups after the last whole block one by one.
template <int Bits, int Group, int Tokens>
static void quantRows(const Matrix &m, const PreparedInput &in, std::size_t firstToken,
                      std::size_t rowBegin, std::size_t rowEnd, float *y, std::size_t ldy) {
    constexpr int perWord = 32 / Bits;
    constexpr std::size_t words = static_cast<std::size_t>(Group / perWord);
    constexpr std::size_t block = blockGroupsFor<Bits, Group>();
    // The cap keeps a vector from reaching beyond one block. When a group is wider than a vector
    // the tag keeps the full width, and the loop over w makes several loads instead.
    const hn::CappedTag<std::uint32_t, block * words> du;
    const hn::Rebind<float, decltype(du)> df;
    const hn::RebindToSigned<decltype(du)> di;
    // Groups after the last whole block are interleaved singly, so their vectors must not span
    // more than one group's words.
    const hn::CappedTag<std::uint32_t, words> tu;
    const hn::Rebind<float, decltype(tu)> tf;
    const hn::RebindToSigned<decltype(tu)> ti;
    const std::size_t lanes = hn::Lanes(du);
    const std::size_t tailLanes = hn::Lanes(tu);
    const auto mask = hn::Set(du, (1u << Bits) - 1u);
    const auto tailMask = hn::Set(tu, (1u << Bits) - 1u);
    const std::size_t cols = in.cols;
    // This count is also the stride from row to row in the scales and biases, and from token to
    // token in the group sums.
    const std::size_t groups = cols / Group;
    const std::size_t fullBlocks = groups / block;
    const std::size_t rowBytes = m.codeRowBytes();
    const DType scaleType = m.dtype;
    using Mask = decltype(hn::FirstN(df, 0));
    Mask lanesOf[block > 1 ? block : 1];
    for (std::size_t b = 0; b < block; ++b) {
        // Mask b selects lanes [b * words, (b + 1) * words), those holding group b of a block.
        // With 4 words a group and 8 lanes, mask 1 covers lanes 4 to 7.
        lanesOf[b] = hn::AndNot(hn::FirstN(df, b * words), hn::FirstN(df, (b + 1) * words));
    }
    const float *x[Tokens];
    const float *sums[Tokens];
    for (int t = 0; t < Tokens; ++t) {
        x[t] = in.values.data() + (firstToken + static_cast<std::size_t>(t)) * cols;
        sums[t] = in.groupSums.data() + (firstToken + static_cast<std::size_t>(t)) * groups;
    }
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const auto *codes = reinterpret_cast<const std::uint32_t *>(m.data + r * rowBytes);
        const std::size_t scaleRow = r * groups;
        // total gathers the scaled code products lane by lane. rest takes what is computed as
        // scalars: the bias terms and the groups after the last whole block.
        decltype(hn::Zero(df)) total[Tokens];
        float rest[Tokens];
        for (int t = 0; t < Tokens; ++t) {
            total[t] = hn::Zero(df);
            rest[t] = 0;
        }
        for (std::size_t blk = 0; blk < fullBlocks; ++blk) {
            // The unscaled sums start afresh for each block, because the next block has other
            // scales.
            decltype(hn::Zero(df)) part[Tokens];
            for (int t = 0; t < Tokens; ++t) {
                part[t] = hn::Zero(df);
            }
            const std::size_t base = blk * block * Group;
            // One pass when a vector covers the block. For 8-bit groups of 128 on 8 lanes it takes
            // four passes over 32 words.
            for (std::size_t w = 0; w < block * words; w += lanes) {
                auto packed = hn::LoadU(du, codes + blk * block * words + w);
                for (int k = 0; k < perWord; ++k) {
                    // A masked code is at most 255, so reading it as a signed integer does not
                    // change its value and the conversion to float is exact.
                    const auto q = hn::ConvertTo(df, hn::BitCast(di, hn::And(packed, mask)));
                    packed = hn::ShiftRight<Bits>(packed);
                    // Must match the order inputRows writes. For 4-bit groups of 32 on 8 lanes
                    // (block 2, words 4), k = 3 reads the 8 inputs from base + 24: four that meet
                    // code 3 of group 0's words, then four for group 1.
                    const std::size_t at = base + static_cast<std::size_t>(k) * block * words + w;
                    for (int t = 0; t < Tokens; ++t) {
                        part[t] = hn::MulAdd(q, hn::LoadU(df, x[t] + at), part[t]);
                    }
                }
            }
            const std::size_t g0 = blk * block;
            // Every lane starts with the first group's scale, and the loop below replaces the
            // lanes of the other groups, so a single multiply-add scales the whole block.
            auto scales = hn::Set(df, elementAt(scaleType, m.scales, scaleRow + g0));
            for (std::size_t b = 1; b < block; ++b) {
                scales = hn::IfThenElse(
                    lanesOf[b], hn::Set(df, elementAt(scaleType, m.scales, scaleRow + g0 + b)),
                    scales);
            }
            for (int t = 0; t < Tokens; ++t) {
                total[t] = hn::MulAdd(part[t], scales, total[t]);
            }
            // A weight is scale * code + bias, so a group contributes scale * sum(code * x) + bias
            // * sum(x). The second sum does not depend on the row and was computed once in
            // inputRows.
            for (std::size_t b = 0; b < block; ++b) {
                const float bias = elementAt(scaleType, m.biases, scaleRow + g0 + b);
                for (int t = 0; t < Tokens; ++t) {
                    rest[t] += bias * sums[t][g0 + b];
                }
            }
        }
        // With 5 groups and blocks of 2, group 4 is left for this loop.
        for (std::size_t g = fullBlocks * block; g < groups; ++g) {
            decltype(hn::Zero(tf)) part[Tokens];
            for (int t = 0; t < Tokens; ++t) {
                part[t] = hn::Zero(tf);
            }
            for (std::size_t w = 0; w < words; w += tailLanes) {
                auto packed = hn::LoadU(tu, codes + g * words + w);
                for (int k = 0; k < perWord; ++k) {
                    const auto q = hn::ConvertTo(tf, hn::BitCast(ti, hn::And(packed, tailMask)));
                    packed = hn::ShiftRight<Bits>(packed);
                    // The same layout as in a block, but with a span of one group's words.
                    const std::size_t at = g * Group + static_cast<std::size_t>(k) * words + w;
                    for (int t = 0; t < Tokens; ++t) {
                        part[t] = hn::MulAdd(q, hn::LoadU(tf, x[t] + at), part[t]);
                    }
                }
            }
            const float scale = elementAt(scaleType, m.scales, scaleRow + g);
            const float bias = elementAt(scaleType, m.biases, scaleRow + g);
            for (int t = 0; t < Tokens; ++t) {
                rest[t] += scale * hn::GetLane(hn::SumOfLanes(tf, part[t])) + bias * sums[t][g];
            }
        }
        for (int t = 0; t < Tokens; ++t) {
            // Overwrites y rather than adding to it. r is the absolute row, not relative to
            // rowBegin, so calls over disjoint row ranges write different elements.
            y[(firstToken + static_cast<std::size_t>(t)) * ldy + r] =
                hn::GetLane(hn::SumOfLanes(df, total[t])) + rest[t];
        }
    }
}

// Bit widths whose codes straddle words: decoded one by one from the natural order.
static void portableRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                         std::size_t rowEnd, float *y, std::size_t ldy) {
    const std::size_t cols = in.cols;
    const auto group = static_cast<std::size_t>(m.quant->groupSize);
    const std::size_t groups = cols / group;
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte *codes = m.data + r * m.codeRowBytes();
        // Takes all the tokens itself, unlike quantRows, which is given a fixed number of them.
        for (std::size_t t = 0; t < in.tokens; ++t) {
            const float *x = in.values.data() + t * cols;
            float sum = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                float part = 0;
                for (std::size_t k = 0; k < group; ++k) {
                    // Codes and inputs share one index here because inputRows leaves these widths
                    // in natural order.
                    part += static_cast<float>(codeAt(codes, m.quant->bits, g * group + k)) *
                            x[g * group + k];
                }
                sum += part * elementAt(m.dtype, m.scales, r * groups + g) +
                       elementAt(m.dtype, m.biases, r * groups + g) * in.groupSums[t * groups + g];
            }
            y[t * ldy + r] = sum;
        }
    }
}

// Splits the tokens into runs of four, which share each unpacked vector of codes, then singles: 7
// tokens make one run of four and three of one.
template <int Bits, int Group>
static void quantAllTokens(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                           std::size_t rowEnd, float *y, std::size_t ldy) {
    std::size_t t = 0;
    for (; t + 4 <= in.tokens; t += 4) {
        quantRows<Bits, Group, 4>(m, in, t, rowBegin, rowEnd, y, ldy);
    }
    for (; t < in.tokens; ++t) {
        quantRows<Bits, Group, 1>(m, in, t, rowBegin, rowEnd, y, ldy);
    }
}

// Turns the group size into a template argument so that the kernel's strides are constants.
// Anything other than 32 or 64 is taken as 128.
template <int Bits>
static void quantByGroup(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                         std::size_t rowEnd, float *y, std::size_t ldy) {
    switch (m.quant->groupSize) {
    case 32:
        return quantAllTokens<Bits, 32>(m, in, rowBegin, rowEnd, y, ldy);
    case 64:
        return quantAllTokens<Bits, 64>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return quantAllTokens<Bits, 128>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

static void QuantMatmulRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                            std::size_t rowEnd, float *y, std::size_t ldy) {
    noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
               "float inputs", hwy::TargetName(HWY_TARGET));
    // The widths listed here must stay the same as in interleaves() and BlockGroups, since the
    // order of the prepared inputs depends on them.
    switch (m.quant->bits) {
    case 2:
        return quantByGroup<2>(m, in, rowBegin, rowEnd, y, ldy);
    case 4:
        return quantByGroup<4>(m, in, rowBegin, rowEnd, y, ldy);
    case 8:
        return quantByGroup<8>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return portableRows(m, in, rowBegin, rowEnd, y, ldy);
    }
}

template <int Bits>
static std::size_t blockGroupsByGroup(int group) {
    switch (group) {
    case 32:
        return blockGroupsFor<Bits, 32>();
    case 64:
        return blockGroupsFor<Bits, 64>();
    default:
        return blockGroupsFor<Bits, 128>();
    }
}

// Lets inputRows, which is compiled once, learn the block size of the target that will run the
// product.
static std::size_t BlockGroups(int bits, int group) {
    switch (bits) {
    case 2:
        return blockGroupsByGroup<2>(group);
    case 4:
        return blockGroupsByGroup<4>(group);
    case 8:
        return blockGroupsByGroup<8>(group);
    default:
        return 1;
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(QuantMatmulRows);
HWY_EXPORT(BlockGroups);

namespace {

bool interleaves(int bits) {
    return bits == 2 || bits == 4 || bits == 8;
}

// Sizes `out` for `tokens` rows in the form `matrix` takes them: a batch on the matrix units
// where the processor has them (rounded to bf16 once where 8-bit inputs would be allowed, exact
// otherwise), 8-bit inputs where asked and supported, else floats, in their natural order for a
// batch's packed panels or interleaved for the quantised kernels.
void beginInput(const Matrix &matrix, std::size_t tokens, PreparedInput &out,
                InputPrecision precision) {
    if (tokens >= tileMinimumTokens && matrixUnitsUsable()) {
        const bool rounded = matrix.quant && precision == InputPrecision::int8;
        beginTileInput(matrix, tokens, rounded ? TileRounding::single : TileRounding::split, out);
        return;
    }
    // The flags in `out` steer both inputRows and matmulRows, so each path sets them anew in case
    // the object was used before.
    out.tiles = false;
    // Returns false for widths, group sizes or targets without an 8-bit kernel, and the input then
    // falls through to floats.
    if (matrix.quant && precision == InputPrecision::int8 && beginInt8Input(matrix, tokens, out)) {
        return;
    }
    const auto cols = static_cast<std::size_t>(matrix.cols);
    out.integer = false;
    out.tokens = tokens;
    out.cols = cols;
    out.values.resize(tokens * cols);
    out.packed = matrix.quant && tokens >= packedMinimumTokens;
    // Inputs in natural order for dense or packed products carry no group sums.
    if (!matrix.quant || out.packed) {
        out.groupSums.clear();
        return;
    }
    out.groupSums.resize(tokens * (cols / static_cast<std::size_t>(matrix.quant->groupSize)));
    // Widths that are not interleaved still need 1 here, because inputRows divides by it.
    out.blockGroups =
        interleaves(matrix.quant->bits)
            ? HWY_DYNAMIC_DISPATCH(BlockGroups)(matrix.quant->bits, matrix.quant->groupSize)
            : 1;
}

// Fills rows [tokenBegin, tokenEnd) of an input that beginInput sized.
void inputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin, std::size_t tokenEnd,
               PreparedInput &out) {
    if (out.tiles) {
        tileInputRows(x, tokenBegin, tokenEnd, out);
        return;
    }
    if (out.integer) {
        int8InputRows(matrix, x, tokenBegin, tokenEnd, out);
        return;
    }
    const std::size_t cols = out.cols;
    if (!matrix.quant || out.packed) {
        std::copy(x + tokenBegin * cols, x + tokenEnd * cols,
                  out.values.begin() + static_cast<std::ptrdiff_t>(tokenBegin * cols));
        return;
    }
    const auto group = static_cast<std::size_t>(matrix.quant->groupSize);
    const std::size_t groups = cols / group;
    const auto perWord = static_cast<std::size_t>(32 / matrix.quant->bits);
    const std::size_t words = group / perWord;
    const bool interleaved = interleaves(matrix.quant->bits);
    const std::size_t block = out.blockGroups;
    // Groups below this index lie in whole blocks; the same split as fullBlocks * block in
    // quantRows.
    const std::size_t blocked = groups / block * block;
    for (std::size_t t = tokenBegin; t < tokenEnd; ++t) {
        const float *source = x + t * cols;
        float *target = out.values.data() + t * cols;
        for (std::size_t g = 0; g < groups; ++g) {
            float sum = 0;
            for (std::size_t i = 0; i < group; ++i) {
                sum += source[g * group + i];
            }
            out.groupSums[t * groups + g] = sum;
            if (!interleaved) {
                std::copy(source + g * group, source + (g + 1) * group, target + g * group);
                continue;
            }
            // Within a block, group b's word j shifted by k sits at k * (block * words) + b * words
            // + j.
            const bool inBlock = g < blocked;
            const std::size_t span = inBlock ? block * words : words;
            const std::size_t start = inBlock ? g / block * block * group : g * group;
            const std::size_t offset = inBlock ? g % block * words : 0;
            for (std::size_t j = 0; j < words; ++j) {
                for (std::size_t k = 0; k < perWord; ++k) {
                    // With 4-bit groups of 32 and blocks of 2, g = 3, j = 1, k = 2 moves source 96
                    // + 8 + 2 = 106 to target 64 + 2 * 8 + 4 + 1 = 85. quantRows loads inputs 80
                    // to 87 for k = 2 of block 1, and lane 5 is word 1 of its second group.
                    target[start + k * span + offset + j] = source[g * group + j * perWord + k];
                }
            }
        }
    }
}

} // namespace

void prepareInput(const Matrix &matrix, const float *x, std::size_t tokens, PreparedInput &out,
                  InputPrecision precision) {
    checkVectorKernels();
    beginInput(matrix, tokens, out, precision);
    inputRows(matrix, x, 0, tokens, out);
}

void prepareInput(const Matrix &matrix, const float *x, std::size_t tokens, PreparedInput &out,
                  InputPrecision precision, ThreadPool &pool) {
    checkVectorKernels();
    beginInput(matrix, tokens, out, precision);
    // Parts of at least a few thousand inputs, so that a short batch stays on this thread.
    const std::size_t grain = std::max<std::size_t>(1, 4096 / std::max<std::size_t>(out.cols, 1));
    // The buffers are sized before the parallel part, since resizing could move them; each part
    // then writes only its own tokens. With 1024 columns a part is at least 4 tokens, and from
    // 4096 columns it can be one.
    pool.parallelFor(tokens, grain, [&](std::size_t begin, std::size_t end) {
        inputRows(matrix, x, begin, end, out);
    });
}

// `input` must have been prepared for this same matrix, as its flags and layout choose the kernel.
void matmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                std::size_t rowEnd, float *y, std::size_t ldy) {
    if (input.tiles) {
        tileMatmulRows(matrix, input, rowBegin, rowEnd, y, ldy);
        return;
    }
    // beginInput sets packed only for quantised matrices, so a dense batch is recognised by its
    // token count.
    if (input.packed || (!matrix.quant && input.tokens >= packedMinimumTokens)) {
        packedMatmulRows(matrix, input.values.data(), input.tokens, rowBegin, rowEnd, y, ldy);
        return;
    }
    if (!matrix.quant) {
        denseMatmulRows(matrix, input, rowBegin, rowEnd, y, ldy);
        return;
    }
    if (input.integer) {
        int8MatmulRows(matrix, input, rowBegin, rowEnd, y, ldy);
        return;
    }
    // Dispatch picks the same target here as for BlockGroups, so kernel and input layout agree.
    HWY_DYNAMIC_DISPATCH(QuantMatmulRows)(matrix, input, rowBegin, rowEnd, y, ldy);
}

} // namespace zorva::local::kernels
#endif
