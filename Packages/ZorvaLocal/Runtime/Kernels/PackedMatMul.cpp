// Matrix products of many tokens with float inputs (prompt batches over dense weights, the
// vision encoders' projections and attention): the weights are unpacked a panel at a time into
// floats laid out by input (`panelRows` rows side by side), and a register tile of tokens by
// panel rows runs over each panel with one broadcast input and two vectors of weights per step,
// so each weight read from the panel serves a whole tile of tokens. Blocks of inputs and tokens
// keep the panels and the inputs in the core's caches.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/PackedMatMul.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <vector>

#ifndef ZORVA_LOCAL_PACKED_ONCE
#define ZORVA_LOCAL_PACKED_ONCE
namespace zorva::local::kernels {

void unpackRowSegment(const Matrix &m, std::size_t row, std::size_t from, std::size_t count,
                      float *out) {
    if (!m.quant) {
        const auto cols = static_cast<std::size_t>(m.cols);
        for (std::size_t c = 0; c < count; ++c) {
            out[c] = elementAt(m.dtype, m.data, row * cols + from + c);
        }
        return;
    }
    const std::byte *codes = m.data + row * m.codeRowBytes();
    const auto group = static_cast<std::size_t>(m.quant->groupSize);
    const std::size_t groups = m.groupsPerRow();
    for (std::size_t c = 0; c < count;) {
        const std::size_t g = (from + c) / group;
        const std::size_t end = std::min(count, (g + 1) * group - from);
        const float scale = elementAt(m.dtype, m.scales, row * groups + g);
        const float bias = elementAt(m.dtype, m.biases, row * groups + g);
        for (; c < end; ++c) {
            out[c] = scale * static_cast<float>(codeAt(codes, m.quant->bits, from + c)) + bias;
        }
    }
}

} // namespace zorva::local::kernels
#endif

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using Df = hn::ScalableTag<float>;
using Vf = decltype(hn::Zero(Df()));

// Inputs one panel spans, tokens that share a block of inputs, and rows unpacked together.
constexpr std::size_t packedInputs = 256;
constexpr std::size_t packedTokens = 96;
constexpr std::size_t packedRowChunk = 128;
// Tokens of one register tile: with two vectors of weights, as many accumulators as the
// target's registers hold beside them.
constexpr std::size_t tileTokens = HWY_LANES(float) >= 16 ? 12 : 6;

// Row `row` of the matrix, inputs [from, from + count), as floats: dense rows a vector at a
// time, quantised ones group by group.
static void unpackSegment(const Matrix &m, std::size_t row, std::size_t from, std::size_t count,
                          float *out) {
    if (m.quant) {
        unpackRowSegment(m, row, from, count, out);
        return;
    }
    if (m.dtype == DType::f32) {
        const auto *source =
            reinterpret_cast<const float *>(m.data) + row * static_cast<std::size_t>(m.cols);
        std::copy(source + from, source + from + count, out);
        return;
    }
    const Df df;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t start = row * static_cast<std::size_t>(m.cols) + from;
    std::size_t c = 0;
    if (m.dtype == DType::f16) {
        const hn::Rebind<hwy::float16_t, Df> dh;
        const auto *source = reinterpret_cast<const hwy::float16_t *>(m.data) + start;
        for (; c + lanes <= count; c += lanes) {
            hn::StoreU(hn::PromoteTo(df, hn::LoadU(dh, source + c)), df, out + c);
        }
    } else {
        const hn::RebindToUnsigned<Df> du;
        const hn::Rebind<std::uint16_t, Df> du16;
        const auto *source = reinterpret_cast<const std::uint16_t *>(m.data) + start;
        for (; c + lanes <= count; c += lanes) {
            const auto bits = hn::PromoteTo(du, hn::LoadU(du16, source + c));
            hn::StoreU(hn::BitCast(df, hn::ShiftLeft<16>(bits)), df, out + c);
        }
    }
    for (; c < count; ++c) {
        out[c] = elementAt(m.dtype, m.data, start + c);
    }
}

// The first `rows` of two vectors of results into `out`, added to what it holds when
// `accumulate`.
static HWY_NOINLINE void storePart(Df df, Vf low, Vf high, float *out, std::size_t rows,
                                   bool accumulate) {
    const std::size_t lanes = hn::Lanes(df);
    HWY_ALIGN float part[2 * HWY_LANES(float)];
    hn::Store(low, df, part);
    hn::Store(high, df, part + lanes);
    for (std::size_t r = 0; r < rows; ++r) {
        out[r] = accumulate ? out[r] + part[r] : part[r];
    }
}

// y[t][0, rows) (+)= sum_c x[t][c] * panel[c][0, rows) for `Tokens` tokens over `count` inputs;
// a panel holds two vectors of rows per input.
template <std::size_t Tokens>
static void tile(const float *panel, std::size_t count, const float *x, std::size_t xStride,
                 float *y, std::size_t ldy, std::size_t rows, bool accumulate) {
    const Df df;
    const std::size_t lanes = hn::Lanes(df);
    Vf low[Tokens];
    Vf high[Tokens];
    for (std::size_t t = 0; t < Tokens; ++t) {
        low[t] = hn::Zero(df);
        high[t] = hn::Zero(df);
    }
    for (std::size_t c = 0; c < count; ++c) {
        const auto w0 = hn::LoadU(df, panel + c * 2 * lanes);
        const auto w1 = hn::LoadU(df, panel + c * 2 * lanes + lanes);
        for (std::size_t t = 0; t < Tokens; ++t) {
            const auto input = hn::Set(df, x[t * xStride + c]);
            low[t] = hn::MulAdd(input, w0, low[t]);
            high[t] = hn::MulAdd(input, w1, high[t]);
        }
    }
    for (std::size_t t = 0; t < Tokens; ++t) {
        float *out = y + t * ldy;
        if (rows == 2 * lanes) {
            if (accumulate) {
                low[t] = hn::Add(low[t], hn::LoadU(df, out));
                high[t] = hn::Add(high[t], hn::LoadU(df, out + lanes));
            }
            hn::StoreU(low[t], df, out);
            hn::StoreU(high[t], df, out + lanes);
        } else {
            storePart(df, low[t], high[t], out, rows, accumulate);
        }
    }
}

template <std::size_t Tokens>
static void tokensLeft(const float *panel, std::size_t count, const float *x, std::size_t xStride,
                       float *y, std::size_t ldy, std::size_t rows, bool accumulate,
                       std::size_t left) {
    if constexpr (Tokens > 0) {
        if (left == Tokens) {
            tile<Tokens>(panel, count, x, xStride, y, ldy, rows, accumulate);
            return;
        }
        tokensLeft<Tokens - 1>(panel, count, x, xStride, y, ldy, rows, accumulate, left);
    }
}

static void PackedMatmulRows(const Matrix &m, const float *x, std::size_t tokens,
                             std::size_t rowBegin, std::size_t rowEnd, float *y, std::size_t ldy) {
    noteKernel(KernelWork::batchProducts, "packed fp32", hwy::TargetName(HWY_TARGET));
    const Df df;
    const std::size_t panelRows = 2 * hn::Lanes(df);
    const auto cols = static_cast<std::size_t>(m.cols);
    std::vector<float> segment(packedInputs);
    std::vector<float> panels(packedRowChunk * packedInputs);
    for (std::size_t chunk = rowBegin; chunk < rowEnd; chunk += packedRowChunk) {
        const std::size_t chunkEnd = std::min(rowEnd, chunk + packedRowChunk);
        for (std::size_t from = 0; from < cols; from += packedInputs) {
            const std::size_t count = std::min(packedInputs, cols - from);
            // The chunk's rows over these inputs, a panel of `panelRows` rows after another.
            for (std::size_t r = chunk; r < chunkEnd; ++r) {
                const std::size_t within = r - chunk;
                float *panel = panels.data() + within / panelRows * panelRows * count;
                unpackSegment(m, r, from, count, segment.data());
                for (std::size_t c = 0; c < count; ++c) {
                    panel[c * panelRows + within % panelRows] = segment[c];
                }
            }
            const std::size_t rows = chunkEnd - chunk;
            if (rows % panelRows != 0) {
                float *last = panels.data() + rows / panelRows * panelRows * count;
                for (std::size_t c = 0; c < count; ++c) {
                    std::fill(last + c * panelRows + rows % panelRows, last + (c + 1) * panelRows,
                              0.0f);
                }
            }
            const bool accumulate = from != 0;
            for (std::size_t t0 = 0; t0 < tokens; t0 += packedTokens) {
                const std::size_t t1 = std::min(tokens, t0 + packedTokens);
                for (std::size_t p = 0; p * panelRows < rows; ++p) {
                    const float *panel = panels.data() + p * panelRows * count;
                    const std::size_t r0 = chunk + p * panelRows;
                    const std::size_t width = std::min(panelRows, chunkEnd - r0);
                    std::size_t t = t0;
                    for (; t + tileTokens <= t1; t += tileTokens) {
                        tile<tileTokens>(panel, count, x + t * cols + from, cols, y + t * ldy + r0,
                                         ldy, width, accumulate);
                    }
                    if (t < t1) {
                        tokensLeft<tileTokens - 1>(panel, count, x + t * cols + from, cols,
                                                   y + t * ldy + r0, ldy, width, accumulate,
                                                   t1 - t);
                    }
                }
            }
        }
    }
}

// Floats rounded to bf16 (to nearest even), the bits in the low half of each lane.
template <class V>
static auto bf16Bits(V v) {
    const hn::RebindToUnsigned<Df> du;
    const auto bits = hn::BitCast(du, v);
    const auto odd = hn::And(hn::ShiftRight<16>(bits), hn::Set(du, 1u));
    return hn::ShiftRight<16>(hn::Add(bits, hn::Add(hn::Set(du, 0x7FFFu), odd)));
}

// `count` floats as bf16 into `high` and, with `low`, their remainders into `low`.
static void toBf16(const float *x, std::size_t count, std::uint16_t *high, std::uint16_t *low) {
    const Df df;
    const hn::RebindToSigned<Df> di;
    const hn::Rebind<std::uint16_t, Df> d16;
    const std::size_t lanes = hn::Lanes(df);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto v = hn::LoadU(df, x + i);
        const auto bits = bf16Bits(v);
        hn::StoreU(hn::DemoteTo(d16, hn::BitCast(di, bits)), d16, high + i);
        if (low != nullptr) {
            const auto rest = hn::Sub(v, hn::BitCast(df, hn::ShiftLeft<16>(bits)));
            hn::StoreU(hn::DemoteTo(d16, hn::BitCast(di, bf16Bits(rest))), d16, low + i);
        }
    }
    for (; i < count; ++i) {
        high[i] = floatToBfloat16(x[i]);
        if (low != nullptr) {
            low[i] = floatToBfloat16(x[i] - bfloat16ToFloat(high[i]));
        }
    }
}

static void TileInputRows(const float *x, std::size_t tokenBegin, std::size_t tokenEnd,
                          PreparedInput &out) {
    const std::size_t cols = out.cols;
    const std::size_t depth = out.tileDepth;
    const bool split = !out.tileLow.empty();
    for (std::size_t t = tokenBegin; t < tokenEnd; ++t) {
        std::uint16_t *high = out.tileHigh.data() + t * depth;
        std::uint16_t *low = split ? out.tileLow.data() + t * depth : nullptr;
        toBf16(x + t * cols, cols, high, low);
        std::fill(high + cols, high + depth, std::uint16_t{0});
        if (split) {
            std::fill(low + cols, low + depth, std::uint16_t{0});
        }
    }
}

static void PackTilePanel(const Matrix &m, std::size_t row, std::size_t rows, std::size_t valid,
                          std::size_t from, std::size_t depth, std::uint16_t *high,
                          std::uint16_t *low) {
    const auto cols = static_cast<std::size_t>(m.cols);
    const std::size_t real = std::min(depth, cols - from);
    std::vector<float> segment(depth);
    std::vector<std::uint16_t> rowHigh(depth);
    std::vector<std::uint16_t> rowLow(low != nullptr ? depth : 0);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i < valid) {
            unpackSegment(m, row + i, from, real, segment.data());
            std::fill(segment.begin() + static_cast<std::ptrdiff_t>(real), segment.end(), 0.0f);
        } else {
            std::fill(segment.begin(), segment.end(), 0.0f);
        }
        toBf16(segment.data(), depth, rowHigh.data(), low != nullptr ? rowLow.data() : nullptr);
        // Row i's pair k/2 of inputs beside the other 15 rows of its tile.
        const std::size_t base = i / tileRows * depth / 2 * 32 + i % tileRows * 2;
        for (std::size_t k = 0; k < depth; k += 2) {
            const std::size_t at = base + k / 2 * 32;
            high[at] = rowHigh[k];
            high[at + 1] = rowHigh[k + 1];
            if (low != nullptr) {
                low[at] = rowLow[k];
                low[at + 1] = rowLow[k + 1];
            }
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(PackedMatmulRows);
HWY_EXPORT(TileInputRows);
HWY_EXPORT(PackTilePanel);

void tileInputRows(const float *x, std::size_t tokenBegin, std::size_t tokenEnd,
                   PreparedInput &out) {
    HWY_DYNAMIC_DISPATCH(TileInputRows)(x, tokenBegin, tokenEnd, out);
}

void packTilePanel(const Matrix &m, std::size_t row, std::size_t rows, std::size_t valid,
                   std::size_t from, std::size_t depth, std::uint16_t *high, std::uint16_t *low) {
    HWY_DYNAMIC_DISPATCH(PackTilePanel)(m, row, rows, valid, from, depth, high, low);
}

void packedMatmulRows(const Matrix &matrix, const float *x, std::size_t tokens,
                      std::size_t rowBegin, std::size_t rowEnd, float *y, std::size_t ldy) {
    checkVectorKernels();
    if (tokens != 0 && rowBegin < rowEnd) {
        HWY_DYNAMIC_DISPATCH(PackedMatmulRows)(matrix, x, tokens, rowBegin, rowEnd, y, ldy);
    }
}

} // namespace zorva::local::kernels
#endif
