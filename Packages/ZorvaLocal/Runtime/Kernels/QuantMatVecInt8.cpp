// Quantised matrix products over activations rounded to 8 bits per group: integer dot products
// of codes and activations summed in 32 bits per group, then scaled once per group.
// foreach_target re-includes this file once per target, so the Highway headers come first
// and in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ZorvaLocal/Runtime/Kernels/QuantMatVecInt8.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

#include <algorithm>
#include <cmath>

#ifndef ZORVA_LOCAL_INT8_SCALAR_ONCE
#define ZORVA_LOCAL_INT8_SCALAR_ONCE
namespace zorva::local::kernels {
namespace {

// Where activation `i` of a row sits in the prepared codes: 4-bit rows hold two codes per
// byte, so each run of 64 activations (32 at the end of a row) is stored even ones first.
std::size_t activationSlot(int bits, std::size_t cols, std::size_t i) {
    if (bits != 4) {
        return i;
    }
    const std::size_t start = i / 64 * 64;
    const std::size_t run = std::min<std::size_t>(64, cols - start);
    const std::size_t within = i - start;
    return start + (within % 2) * (run / 2) + within / 2;
}

// The integer dot product of group `g` of a row with the prepared activations, code by code.
std::int32_t groupDot(const std::byte *codes, int bits, std::size_t group, std::size_t cols,
                      std::size_t g, const std::int8_t *a) {
    std::int32_t dot = 0;
    for (std::size_t i = g * group; i < (g + 1) * group; ++i) {
        dot += static_cast<std::int32_t>(codeAt(codes, bits, i)) * a[activationSlot(bits, cols, i)];
    }
    return dot;
}

} // namespace

void portableInt8Rows(const Matrix &m, const PreparedInput &in, std::size_t tokenBegin,
                      std::size_t tokenEnd, std::size_t rowBegin, std::size_t rowEnd,
                      std::size_t groupBegin, float *y, std::size_t ldy) {
    const std::size_t cols = in.cols;
    const auto group = static_cast<std::size_t>(m.quant->groupSize);
    const std::size_t groups = cols / group;
    for (std::size_t t = tokenBegin; t < tokenEnd; ++t) {
        const std::int8_t *a = in.activations.data() + t * cols;
        for (std::size_t r = rowBegin; r < rowEnd; ++r) {
            const std::byte *codes = m.data + r * m.codeRowBytes();
            float sum = 0;
            for (std::size_t g = groupBegin; g < groups; ++g) {
                const std::size_t at = t * groups + g;
                sum += static_cast<float>(groupDot(codes, m.quant->bits, group, cols, g, a)) *
                           elementAt(m.dtype, m.scales, r * groups + g) * in.activationScales[at] +
                       elementAt(m.dtype, m.biases, r * groups + g) * in.activationSums[at];
            }
            y[t * ldy + r] += sum;
        }
    }
}

} // namespace zorva::local::kernels
#endif

HWY_BEFORE_NAMESPACE();
namespace zorva::local::kernels {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
namespace hn = hwy::HWY_NAMESPACE;

// reference::int8InputRows a vector at a time, with the same roundings: groups are whole
// multiples of two vectors, so the even and odd codes of a 4-bit run split vector by vector.
static void Int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                          std::size_t tokenEnd, PreparedInput &out) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<std::int8_t, decltype(di)> d8;
    const std::size_t lanes = hn::Lanes(d);
    const bool nibbles = matrix.quant->bits == 4;
    const std::size_t cols = out.cols;
    const auto size = static_cast<std::size_t>(matrix.quant->groupSize);
    const std::size_t groups = cols / size;
    const auto lowest = hn::Set(d, -127.0f);
    const auto highest = hn::Set(d, 127.0f);
    for (std::size_t t = tokenBegin; t < tokenEnd; ++t) {
        std::int8_t *target = out.activations.data() + t * cols;
        for (std::size_t g = 0; g < groups; ++g) {
            const float *in = x + t * cols + g * size;
            auto largest = hn::Zero(d);
            for (std::size_t i = 0; i < size; i += lanes) {
                const auto v = hn::LoadU(d, in + i);
                largest = hn::Max(largest, hn::IfThenZeroElse(hn::IsNaN(v), hn::Abs(v)));
            }
            const float top = hn::GetLane(hn::MaxOfLanes(d, largest));
            const auto factor = hn::Set(d, top > 0 ? 127.0f / top : 0.0f);
            const auto codesAt = [&](std::size_t i) {
                const auto scaled = hn::Mul(hn::LoadU(d, in + i), factor);
                return hn::NearestInt(hn::Min(
                    hn::Max(hn::IfThenZeroElse(hn::IsNaN(scaled), scaled), lowest), highest));
            };
            auto codeSum = hn::Zero(di);
            if (nibbles) {
                for (std::size_t i = 0; i < size; i += 2 * lanes) {
                    const auto first = codesAt(i);
                    const auto second = codesAt(i + lanes);
                    codeSum = hn::Add(codeSum, hn::Add(first, second));
                    const std::size_t at = g * size + i;
                    const std::size_t start = at / 64 * 64;
                    const std::size_t run = std::min<std::size_t>(64, cols - start);
                    std::int8_t *even = target + start + (at - start) / 2;
                    hn::StoreU(hn::DemoteTo(d8, hn::ConcatEven(di, second, first)), d8, even);
                    hn::StoreU(hn::DemoteTo(d8, hn::ConcatOdd(di, second, first)), d8,
                               even + run / 2);
                }
            } else {
                for (std::size_t i = 0; i < size; i += lanes) {
                    const auto codes = codesAt(i);
                    codeSum = hn::Add(codeSum, codes);
                    hn::StoreU(hn::DemoteTo(d8, codes), d8, target + g * size + i);
                }
            }
            const float scale = top / 127.0f;
            out.activationScales[t * groups + g] = scale;
            out.activationSums[t * groups + g] =
                scale * static_cast<float>(hn::GetLane(hn::SumOfLanes(di, codeSum)));
        }
    }
}
#else
static void Int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                          std::size_t tokenEnd, PreparedInput &out) {
    reference::int8InputRows(matrix, x, tokenBegin, tokenEnd, out);
}
#endif

#if HWY_TARGET == HWY_AVX3_DL

static void Int8MatmulRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                           std::size_t rowEnd, float *y, std::size_t ldy) {
    noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
               "8-bit inputs, AVX-512 VNNI");
    vnniMatmulRows(m, in, rowBegin, rowEnd, y, ldy);
}

static bool Int8Available() {
    return true;
}

#elif HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3

// acc + the products of codes below 16 with signed activations, by 32-bit lane. Byte products
// are summed in pairs in 16 bits first, which 8-bit codes would overflow unless recentred.
static inline __m256i dotNibbles(__m256i acc, __m256i lo, __m256i a0, __m256i hi, __m256i a1) {
    const __m256i pairs =
        _mm256_add_epi16(_mm256_maddubs_epi16(lo, a0), _mm256_maddubs_epi16(hi, a1));
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

template <DType Scale>
static inline float scaleAt(const std::byte *data, std::size_t i) {
    if constexpr (Scale == DType::f16) {
        return _cvtsh_ss(loadUnaligned<std::uint16_t>(data + 2 * i));
    } else {
        return elementAt(Scale, data, i);
    }
}

// 32 bytes of codes unpacked once for the dot products of several tokens: 64 codes of 4 bits
// (low and high nibbles), or 32 of 8 bits (their magnitudes less 128 and the signs to give the
// activations).
struct Chunk {
    __m256i first;
    __m256i second;
};

template <int Bits>
static inline Chunk loadChunk(const std::byte *codes) {
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes));
    if constexpr (Bits == 4) {
        const __m256i low = _mm256_set1_epi8(0x0F);
        return {_mm256_and_si256(packed, low), _mm256_and_si256(_mm256_srli_epi16(packed, 4), low)};
    } else {
        const __m256i centred = _mm256_xor_si256(packed, _mm256_set1_epi8(-128));
        return {_mm256_abs_epi8(centred), centred};
    }
}

// acc + the products of a chunk's codes with their signed activations, by 32-bit lane.
template <int Bits>
static inline __m256i chunkDot(__m256i acc, const Chunk &chunk, const std::int8_t *a) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
    if constexpr (Bits == 4) {
        return dotNibbles(acc, chunk.first, a0, chunk.second,
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 32)));
    } else {
        const __m256i pairs = _mm256_maddubs_epi16(chunk.first, _mm256_sign_epi8(a0, chunk.second));
        return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
}

static inline float sumLanes(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// The scales and biases of rows [rowBegin, rowEnd) as floats, a vector at a time; the biases of
// 8-bit codes with the recentring of their codes by 128 folded in.
template <int Bits, DType Scale>
static void tileFactors(const Matrix &m, std::size_t rowBegin, std::size_t rowEnd,
                        std::size_t groups, float *scales, float *biases) {
    const std::size_t first = rowBegin * groups;
    const std::size_t count = (rowEnd - rowBegin) * groups;
    const auto convert = [&](const std::byte *source, float *target) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const std::byte *at = source + (first + i) * (Scale == DType::f32 ? 4 : 2);
            __m256 values;
            if constexpr (Scale == DType::f32) {
                values = _mm256_loadu_ps(reinterpret_cast<const float *>(at));
            } else {
                const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
                if constexpr (Scale == DType::f16) {
                    values = _mm256_cvtph_ps(halves);
                } else {
                    values =
                        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(halves), 16));
                }
            }
            _mm256_storeu_ps(target + i, values);
        }
        for (; i < count; ++i) {
            target[i] = scaleAt<Scale>(source, first + i);
        }
    };
    convert(m.scales, scales);
    convert(m.biases, biases);
    if constexpr (Bits == 8) {
        for (std::size_t i = 0; i < count; ++i) {
            biases[i] += 128.0f * scales[i];
        }
    }
}

// Rows [rowBegin, rowEnd) for `Tokens` tokens from `firstToken`, with the rows' scales and
// biases as tileFactors gives them: each chunk of codes is unpacked once and taken against
// every token's activations, and the biases meet the activations' group sums as vectors.
template <int Bits, int Group, int Tokens>
static void int8Rows(const Matrix &m, const PreparedInput &in, std::size_t firstToken,
                     std::size_t rowBegin, std::size_t rowEnd, const float *scales,
                     const float *biases, float *y, std::size_t ldy) {
    constexpr std::size_t chunkCodes = Bits == 4 ? 64 : 32;
    constexpr std::size_t chunkBytes = 32;
    // A 4-bit chunk spans two groups of 32; larger groups take whole chunks.
    constexpr bool pairedGroups = chunkCodes > Group;
    constexpr std::size_t chunksPerGroup = pairedGroups ? 1 : Group / chunkCodes;
    const std::size_t cols = in.cols;
    const std::size_t groups = cols / Group;
    const std::size_t vectorGroups = pairedGroups ? groups / 2 * 2 : groups;
    const std::size_t rowBytes = m.codeRowBytes();
    const std::int8_t *a[Tokens];
    const float *d[Tokens];
    const float *sums[Tokens];
    for (int t = 0; t < Tokens; ++t) {
        const std::size_t token = firstToken + static_cast<std::size_t>(t);
        a[t] = in.activations.data() + token * cols;
        d[t] = in.activationScales.data() + token * groups;
        sums[t] = in.activationSums.data() + token * groups;
    }
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte *codes = m.data + r * rowBytes;
        const float *scale = scales + (r - rowBegin) * groups;
        const float *bias = biases + (r - rowBegin) * groups;
        __m256 total[Tokens];
        for (int t = 0; t < Tokens; ++t) {
            total[t] = _mm256_setzero_ps();
        }
        if constexpr (pairedGroups) {
            for (std::size_t g = 0; g < vectorGroups; g += 2) {
                const Chunk chunk = loadChunk<Bits>(codes + g * Group * Bits / 8);
                for (int t = 0; t < Tokens; ++t) {
                    const __m256i acc =
                        chunkDot<Bits>(_mm256_setzero_si256(), chunk, a[t] + g * Group);
                    const __m256 factor = _mm256_set_m128(_mm_set1_ps(scale[g + 1] * d[t][g + 1]),
                                                          _mm_set1_ps(scale[g] * d[t][g]));
                    total[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc), factor, total[t]);
                }
            }
        } else {
            for (std::size_t g = 0; g < groups; ++g) {
                __m256i acc[Tokens];
                for (int t = 0; t < Tokens; ++t) {
                    acc[t] = _mm256_setzero_si256();
                }
                const std::byte *groupCodes = codes + g * Group * Bits / 8;
                for (std::size_t c = 0; c < chunksPerGroup; ++c) {
                    const Chunk chunk = loadChunk<Bits>(groupCodes + c * chunkBytes);
                    for (int t = 0; t < Tokens; ++t) {
                        acc[t] = chunkDot<Bits>(acc[t], chunk, a[t] + g * Group + c * chunkCodes);
                    }
                }
                for (int t = 0; t < Tokens; ++t) {
                    total[t] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[t]),
                                               _mm256_set1_ps(scale[g] * d[t][g]), total[t]);
                }
            }
        }
        // The biases times the activations' group sums, eight groups a vector.
        std::size_t g = 0;
        for (; g + 8 <= vectorGroups; g += 8) {
            const __m256 b = _mm256_loadu_ps(bias + g);
            for (int t = 0; t < Tokens; ++t) {
                total[t] = _mm256_fmadd_ps(b, _mm256_loadu_ps(sums[t] + g), total[t]);
            }
        }
        for (int t = 0; t < Tokens; ++t) {
            float rest = 0;
            for (std::size_t k = g; k < vectorGroups; ++k) {
                rest += bias[k] * sums[t][k];
            }
            y[(firstToken + static_cast<std::size_t>(t)) * ldy + r] = sumLanes(total[t]) + rest;
        }
    }
    if (vectorGroups < groups) {
        portableInt8Rows(m, in, firstToken, firstToken + Tokens, rowBegin, rowEnd, vectorGroups, y,
                         ldy);
    }
}

// Four tokens from `firstToken` over rows [rowBegin, rowEnd), with the rows' scales and biases
// as tileFactors gives them and the four tokens' activation scales and group sums side by side
// per group (`tokenScales[g * 4 + t]`, `tokenSums[g * 4 + t]`). Each chunk of codes is unpacked
// once for the four, and the four integer sums of a group are folded into one vector, token by
// lane, so that one conversion and one multiply-add take a group for all four tokens.
template <int Bits, int Group>
static void int8Block4(const Matrix &m, const PreparedInput &in, std::size_t firstToken,
                       std::size_t rowBegin, std::size_t rowEnd, const float *scales,
                       const float *biases, const float *tokenScales, const float *tokenSums,
                       float *y, std::size_t ldy) {
    constexpr std::size_t chunkCodes = Bits == 4 ? 64 : 32;
    constexpr std::size_t chunkBytes = 32;
    constexpr bool pairedGroups = chunkCodes > Group;
    constexpr std::size_t chunksPerGroup = pairedGroups ? 1 : Group / chunkCodes;
    constexpr std::size_t step = pairedGroups ? 2 : 1;
    const std::size_t cols = in.cols;
    const std::size_t groups = cols / Group;
    const std::size_t vectorGroups = pairedGroups ? groups / 2 * 2 : groups;
    const std::size_t rowBytes = m.codeRowBytes();
    const std::int8_t *a[4];
    for (std::size_t t = 0; t < 4; ++t) {
        a[t] = in.activations.data() + (firstToken + t) * cols;
    }
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte *codes = m.data + r * rowBytes;
        const float *scale = scales + (r - rowBegin) * groups;
        const float *bias = biases + (r - rowBegin) * groups;
        __m256 total = _mm256_setzero_ps();
        __m128 biasTotal = _mm_setzero_ps();
        for (std::size_t g = 0; g < vectorGroups; g += step) {
            __m256i acc[4];
            for (std::size_t t = 0; t < 4; ++t) {
                acc[t] = _mm256_setzero_si256();
            }
            const std::byte *groupCodes = codes + g * Group * Bits / 8;
            for (std::size_t c = 0; c < chunksPerGroup; ++c) {
                const Chunk chunk = loadChunk<Bits>(groupCodes + c * chunkBytes);
                for (std::size_t t = 0; t < 4; ++t) {
                    acc[t] = chunkDot<Bits>(acc[t], chunk, a[t] + g * Group + c * chunkCodes);
                }
            }
            // Lane t holds token t's sum over the chunk's first half, lane t + 4 the second.
            const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]),
                                                   _mm256_hadd_epi32(acc[2], acc[3]));
            __m256 factor;
            if constexpr (pairedGroups) {
                // The halves are groups g and g + 1.
                factor =
                    _mm256_mul_ps(_mm256_set_m128(_mm_set1_ps(scale[g + 1]), _mm_set1_ps(scale[g])),
                                  _mm256_loadu_ps(tokenScales + g * 4));
                biasTotal = _mm_fmadd_ps(_mm_set1_ps(bias[g + 1]),
                                         _mm_loadu_ps(tokenSums + (g + 1) * 4), biasTotal);
            } else {
                factor = _mm256_mul_ps(
                    _mm256_broadcast_ss(scale + g),
                    _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(tokenScales + g * 4)));
            }
            biasTotal =
                _mm_fmadd_ps(_mm_set1_ps(bias[g]), _mm_loadu_ps(tokenSums + g * 4), biasTotal);
            total = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), factor, total);
        }
        alignas(16) float out[4];
        _mm_store_ps(out, _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(total),
                                                _mm256_extractf128_ps(total, 1)),
                                     biasTotal));
        for (std::size_t t = 0; t < 4; ++t) {
            y[(firstToken + t) * ldy + r] = out[t];
        }
    }
    if (vectorGroups < groups) {
        portableInt8Rows(m, in, firstToken, firstToken + 4, rowBegin, rowEnd, vectorGroups, y, ldy);
    }
}

// One token over rows [rowBegin, rowEnd), groups that take whole chunks, with the rows' scales
// and biases as tileFactors gives them: the integer sums of four groups fold into one vector
// (group by lane), so that one conversion and one multiply-add take four groups.
template <int Bits, int Group>
static void int8Decode(const Matrix &m, const PreparedInput &in, std::size_t token,
                       std::size_t rowBegin, std::size_t rowEnd, const float *scales,
                       const float *biases, float *y, std::size_t ldy) {
    constexpr std::size_t chunkCodes = Bits == 4 ? 64 : 32;
    constexpr std::size_t chunkBytes = 32;
    constexpr std::size_t chunksPerGroup = Group / chunkCodes;
    static_assert(chunksPerGroup >= 1);
    const std::size_t cols = in.cols;
    const std::size_t groups = cols / Group;
    const std::size_t quads = groups / 4 * 4;
    const std::size_t rowBytes = m.codeRowBytes();
    const std::int8_t *a = in.activations.data() + token * cols;
    const float *d = in.activationScales.data() + token * groups;
    const float *sums = in.activationSums.data() + token * groups;
    const auto groupDot = [&](const std::byte *codes, std::size_t g) {
        __m256i acc = _mm256_setzero_si256();
        for (std::size_t c = 0; c < chunksPerGroup; ++c) {
            const Chunk chunk = loadChunk<Bits>(codes + g * Group * Bits / 8 + c * chunkBytes);
            acc = chunkDot<Bits>(acc, chunk, a + g * Group + c * chunkCodes);
        }
        return acc;
    };
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte *codes = m.data + r * rowBytes;
        const float *scale = scales + (r - rowBegin) * groups;
        const float *bias = biases + (r - rowBegin) * groups;
        __m256 total = _mm256_setzero_ps();
        std::size_t g = 0;
        for (; g < quads; g += 4) {
            // Lane k holds group g + k's sum over its chunks' first halves, lane k + 4 the second.
            const __m256i folded = _mm256_hadd_epi32(
                _mm256_hadd_epi32(groupDot(codes, g), groupDot(codes, g + 1)),
                _mm256_hadd_epi32(groupDot(codes, g + 2), groupDot(codes, g + 3)));
            const __m128 factor = _mm_mul_ps(_mm_loadu_ps(scale + g), _mm_loadu_ps(d + g));
            total =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(folded), _mm256_set_m128(factor, factor), total);
        }
        for (; g < groups; ++g) {
            total = _mm256_fmadd_ps(_mm256_cvtepi32_ps(groupDot(codes, g)),
                                    _mm256_set1_ps(scale[g] * d[g]), total);
        }
        g = 0;
        for (; g + 8 <= groups; g += 8) {
            total = _mm256_fmadd_ps(_mm256_loadu_ps(bias + g), _mm256_loadu_ps(sums + g), total);
        }
        float rest = 0;
        for (; g < groups; ++g) {
            rest += bias[g] * sums[g];
        }
        y[token * ldy + r] = sumLanes(total) + rest;
    }
}

// Codes of one tile of rows, at most: the tile stays in the core's own caches while every
// token of a batch passes over it, so a prompt reads each matrix from memory once.
constexpr std::size_t int8TileBytes = 64 * 1024;
// Scales (and as many biases) of one tile held on the stack; wider tiles take the heap.
constexpr std::size_t int8TileFactors = 4096;

// Every token, in tiles of rows; within a tile, tokens in blocks of four while they last.
template <int Bits, int Group, DType Scale>
static void int8AllTokens(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                          std::size_t rowEnd, float *y, std::size_t ldy) {
    const std::size_t groups = in.cols / Group;
    const std::size_t rowsByBytes = std::max<std::size_t>(1, int8TileBytes / m.codeRowBytes());
    const std::size_t tileRows = std::max<std::size_t>(
        1, std::min(rowsByBytes, int8TileFactors / std::max<std::size_t>(groups, 1)));
    alignas(32) float stackFactors[2 * int8TileFactors];
    std::vector<float> heapFactors;
    float *factors = stackFactors;
    if (tileRows * groups > int8TileFactors) {
        heapFactors.resize(2 * tileRows * groups);
        factors = heapFactors.data();
    }
    float *scales = factors;
    float *biases = factors + tileRows * groups;
    // The activation scales and sums of four tokens, side by side per group.
    std::vector<float> tokenFactors(in.tokens >= 4 ? 8 * groups : 0);
    float *tokenScales = tokenFactors.data();
    // Fewer than four tokens use neither, and there is no buffer to point into.
    float *tokenSums = tokenFactors.empty() ? nullptr : tokenScales + 4 * groups;
    for (std::size_t begin = rowBegin; begin < rowEnd; begin += tileRows) {
        const std::size_t end = std::min(rowEnd, begin + tileRows);
        tileFactors<Bits, Scale>(m, begin, end, groups, scales, biases);
        std::size_t t = 0;
        for (; t + 4 <= in.tokens; t += 4) {
            for (std::size_t g = 0; g < groups; ++g) {
                for (std::size_t k = 0; k < 4; ++k) {
                    tokenScales[g * 4 + k] = in.activationScales[(t + k) * groups + g];
                    tokenSums[g * 4 + k] = in.activationSums[(t + k) * groups + g];
                }
            }
            int8Block4<Bits, Group>(m, in, t, begin, end, scales, biases, tokenScales, tokenSums, y,
                                    ldy);
        }
        for (; t < in.tokens; ++t) {
            if constexpr (Group >= (Bits == 4 ? 64 : 32)) {
                int8Decode<Bits, Group>(m, in, t, begin, end, scales, biases, y, ldy);
            } else {
                int8Rows<Bits, Group, 1>(m, in, t, begin, end, scales, biases, y, ldy);
            }
        }
    }
}

template <int Bits, int Group>
static void int8ByScale(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                        std::size_t rowEnd, float *y, std::size_t ldy) {
    switch (m.dtype) {
    case DType::f16:
        return int8AllTokens<Bits, Group, DType::f16>(m, in, rowBegin, rowEnd, y, ldy);
    case DType::bf16:
        return int8AllTokens<Bits, Group, DType::bf16>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return int8AllTokens<Bits, Group, DType::f32>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

template <int Bits>
static void int8ByGroup(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                        std::size_t rowEnd, float *y, std::size_t ldy) {
    switch (m.quant->groupSize) {
    case 32:
        return int8ByScale<Bits, 32>(m, in, rowBegin, rowEnd, y, ldy);
    case 64:
        return int8ByScale<Bits, 64>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return int8ByScale<Bits, 128>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

static void Int8MatmulRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                           std::size_t rowEnd, float *y, std::size_t ldy) {
#if HWY_TARGET == HWY_AVX3
    // AVX-512 processors with byte dot products but without the rest of AVX3_DL's features
    // (Cascade Lake, Cooper Lake) take the 512-bit kernel too.
    static const bool vnni = __builtin_cpu_supports("avx512vnni");
    if (vnni) {
        noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
                   "8-bit inputs, AVX-512 VNNI");
        vnniMatmulRows(m, in, rowBegin, rowEnd, y, ldy);
        return;
    }
#endif
    noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
               "8-bit inputs", hwy::TargetName(HWY_TARGET));
    if (m.quant->bits == 4) {
        return int8ByGroup<4>(m, in, rowBegin, rowEnd, y, ldy);
    }
    return int8ByGroup<8>(m, in, rowBegin, rowEnd, y, ldy);
}

static bool Int8Available() {
    return true;
}

#else

static void Int8MatmulRows(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                           std::size_t rowEnd, float *y, std::size_t ldy) {
    noteKernel(in.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
               "8-bit inputs, portable", hwy::TargetName(HWY_TARGET));
    for (std::size_t t = 0; t < in.tokens; ++t) {
        for (std::size_t r = rowBegin; r < rowEnd; ++r) {
            y[t * ldy + r] = 0;
        }
    }
    portableInt8Rows(m, in, 0, in.tokens, rowBegin, rowEnd, 0, y, ldy);
}

static bool Int8Available() {
    return false;
}

#endif

} // namespace HWY_NAMESPACE
} // namespace zorva::local::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zorva::local::kernels {

HWY_EXPORT(Int8MatmulRows);
HWY_EXPORT(Int8Available);
HWY_EXPORT(Int8InputRows);

bool beginInt8Input(const Matrix &matrix, std::size_t tokens, PreparedInput &out) {
    const int bits = matrix.quant->bits;
    const int group = matrix.quant->groupSize;
    if ((bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128) ||
        !HWY_DYNAMIC_DISPATCH(Int8Available)()) {
        return false;
    }
    const auto cols = static_cast<std::size_t>(matrix.cols);
    const std::size_t groups = cols / static_cast<std::size_t>(group);
    out.tokens = tokens;
    out.cols = cols;
    out.integer = true;
    out.packed = false;
    out.values.clear();
    out.activations.resize(tokens * cols);
    out.activationScales.resize(tokens * groups);
    out.activationSums.resize(tokens * groups);
    out.groupSums.clear();
    return true;
}

void int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                   std::size_t tokenEnd, PreparedInput &out) {
    HWY_DYNAMIC_DISPATCH(Int8InputRows)(matrix, x, tokenBegin, tokenEnd, out);
}

void reference::int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                              std::size_t tokenEnd, PreparedInput &out) {
    const int bits = matrix.quant->bits;
    const std::size_t cols = out.cols;
    const auto size = static_cast<std::size_t>(matrix.quant->groupSize);
    const std::size_t groups = cols / size;
    for (std::size_t t = tokenBegin; t < tokenEnd; ++t) {
        const float *source = x + t * cols;
        std::int8_t *target = out.activations.data() + t * cols;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t at = t * groups + g;
            float largest = 0;
            for (std::size_t i = g * size; i < (g + 1) * size; ++i) {
                largest = std::max(largest, std::abs(source[i]));
            }
            const float scale = largest / 127.0f;
            const float inverse = largest > 0 ? 127.0f / largest : 0.0f;
            std::int32_t codeSum = 0;
            for (std::size_t i = g * size; i < (g + 1) * size; ++i) {
                // Clamped, and zero for a non-finite input, so the conversion is always defined.
                const float scaled = source[i] * inverse;
                const auto code = std::isnan(scaled) ? 0
                                                     : static_cast<std::int32_t>(std::nearbyint(
                                                           std::clamp(scaled, -127.0f, 127.0f)));
                target[activationSlot(bits, cols, i)] = static_cast<std::int8_t>(code);
                codeSum += code;
            }
            out.activationScales[at] = scale;
            out.activationSums[at] = scale * static_cast<float>(codeSum);
        }
    }
}

void int8MatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy) {
    HWY_DYNAMIC_DISPATCH(Int8MatmulRows)(matrix, input, rowBegin, rowEnd, y, ldy);
}

} // namespace zorva::local::kernels
#endif
