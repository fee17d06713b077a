// Quantised matrix products over 8-bit activations in 512-bit vectors with byte dot products
// (AVX-512 VNNI). Tiles of several rows and tokens: each vector of codes is unpacked once for
// the tile's tokens, and each vector of activations read once for its rows. Only called when
// the processor runs the AVX3_DL target.

// GCC 12's AVX-512 intrinsics fill unused lanes from self-initialised variables, which its
// uninitialised-use analysis reports once they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#define ZORVA_VNNI                                                                                 \
    __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512dq,avx512vnni")))

namespace zorva::local::kernels {

namespace {

// Codes one step of a row covers: one vector of 64 bytes holds 128 codes of 4 bits or 64 of 8.
template <int Bits>
constexpr std::size_t chunkCodes = Bits == 4 ? 128 : 64;

// The groups of a chunk (one when a group spans several chunks).
template <int Bits, int Group>
constexpr std::size_t chunkGroups = chunkCodes<Bits> >= Group ? chunkCodes<Bits> / Group : 1;

// `N` consecutive values of `Type` from element `i` as floats, in the low lanes.
template <DType Type, std::size_t N>
ZORVA_VNNI inline __m128 loadFew(const std::byte *data, std::size_t i) {
    if constexpr (Type == DType::f32) {
        const std::byte *p = data + 4 * i;
        if constexpr (N == 4) {
            return _mm_loadu_ps(reinterpret_cast<const float *>(p));
        } else if constexpr (N == 2) {
            return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
        } else {
            return _mm_set_ss(loadUnaligned<float>(p));
        }
    } else {
        const std::byte *p = data + 2 * i;
        __m128i raw;
        if constexpr (N == 4) {
            raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        } else if constexpr (N == 2) {
            raw = _mm_cvtsi32_si128(loadUnaligned<std::int32_t>(p));
        } else {
            raw = _mm_cvtsi32_si128(loadUnaligned<std::uint16_t>(p));
        }
        if constexpr (Type == DType::f16) {
            return _mm_cvtph_ps(raw);
        } else {
            return _mm_castsi128_ps(_mm_slli_epi32(_mm_cvtepu16_epi32(raw), 16));
        }
    }
}

// The values of a chunk's `N` groups spread over the 16 lanes their products land in: lane j
// sums codes of group j * N / 16.
template <std::size_t N>
ZORVA_VNNI inline __m512 spread(__m128 few) {
    if constexpr (N == 1) {
        return _mm512_broadcastss_ps(few);
    } else if constexpr (N == 2) {
        return _mm512_permutexvar_ps(
            _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
            _mm512_castps128_ps512(few));
    } else {
        return _mm512_permutexvar_ps(
            _mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0),
            _mm512_castps128_ps512(few));
    }
}

// Up to 16 values of `Type` from element `i`, the lanes outside `mask` zero.
template <DType Type>
ZORVA_VNNI inline __m512 loadSixteen(const std::byte *data, std::size_t i, __mmask16 mask) {
    if constexpr (Type == DType::f32) {
        return _mm512_maskz_loadu_ps(mask, data + 4 * i);
    } else {
        const __m256i raw = _mm256_maskz_loadu_epi16(mask, data + 2 * i);
        if constexpr (Type == DType::f16) {
            return _mm512_cvtph_ps(raw);
        } else {
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(raw), 16));
        }
    }
}

// A single token reads each row once, straight from memory, and the hardware prefetcher stops
// at page boundaries: the codes this far ahead, with their scales and biases, are requested
// before they are needed.
constexpr std::size_t prefetchBytes = 4096;

// Requests the line of codes `prefetchBytes` past byte `offset` of the matrix's codes and the
// lines of its groups' scales and biases. Addresses past the end are harmless to a prefetch,
// so they are formed as integers.
template <int Bits, int Group, DType Scale>
ZORVA_VNNI inline void fetchAhead(const Matrix &m, std::size_t offset) {
    constexpr std::size_t groupBytes = Group * Bits / 8;
    constexpr std::size_t scaleBytes = Scale == DType::f32 ? 4 : 2;
    const std::size_t ahead = offset + prefetchBytes;
    const std::size_t scaleOffset = ahead / groupBytes * scaleBytes;
    const auto at = [](const std::byte *base, std::size_t bytes) {
        return reinterpret_cast<const char *>(reinterpret_cast<std::uintptr_t>(base) + bytes);
    };
    _mm_prefetch(at(m.data, ahead), _MM_HINT_T0);
    _mm_prefetch(at(m.scales, scaleOffset), _MM_HINT_T0);
    _mm_prefetch(at(m.biases, scaleOffset), _MM_HINT_T0);
}

// Rows [row, row + Rows) for tokens [token, token + Tokens) over the first `chunks` chunks of
// each row and their groups' biases. 4-bit activations lie in runs of 64, even codes first;
// a chunk's low nibbles are the even codes of its two runs, so the runs' halves are swapped
// into place once per token rather than the codes once per row and token.
template <int Bits, int Group, DType Scale, int Rows, int Tokens>
ZORVA_VNNI void tile(const Matrix &m, const PreparedInput &in, std::size_t row, std::size_t token,
                     std::size_t chunks, float *y, std::size_t ldy) {
    constexpr std::size_t codes = chunkCodes<Bits>;
    constexpr std::size_t groupsOf = chunkGroups<Bits, Group>;
    const std::size_t cols = in.cols;
    const std::size_t groups = cols / Group;
    const std::size_t rowBytes = m.codeRowBytes();
    const auto *activationScales = reinterpret_cast<const std::byte *>(in.activationScales.data());
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    __m512 total[Rows][Tokens];
    for (int r = 0; r < Rows; ++r) {
        for (int t = 0; t < Tokens; ++t) {
            total[r][t] = _mm512_setzero_ps();
        }
    }
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t g = c * codes / Group;
        if constexpr (Rows == 1 && Tokens == 1) {
            fetchAhead<Bits, Group, Scale>(m, row * rowBytes + c * 64);
        }
        __m512i low[Rows];
        [[maybe_unused]] __m512i high[Rows];
        __m512 scale[Rows];
        for (int r = 0; r < Rows; ++r) {
            const std::size_t at = row + static_cast<std::size_t>(r);
            const __m512i packed = _mm512_loadu_si512(m.data + at * rowBytes + c * 64);
            if constexpr (Bits == 4) {
                low[r] = _mm512_and_si512(packed, nibble);
                high[r] = _mm512_and_si512(_mm512_srli_epi16(packed, 4), nibble);
            } else {
                low[r] = packed;
            }
            scale[r] = spread<groupsOf>(loadFew<Scale, groupsOf>(m.scales, at * groups + g));
        }
        for (int t = 0; t < Tokens; ++t) {
            const std::size_t at = token + static_cast<std::size_t>(t);
            const std::int8_t *a = in.activations.data() + at * cols + c * codes;
            __m512i first;
            [[maybe_unused]] __m512i second;
            if constexpr (Bits == 4) {
                const __m512i runs0 = _mm512_loadu_si512(a);
                const __m512i runs1 = _mm512_loadu_si512(a + 64);
                first = _mm512_shuffle_i64x2(runs0, runs1, 0x44);
                second = _mm512_shuffle_i64x2(runs0, runs1, 0xEE);
            } else {
                first = _mm512_loadu_si512(a);
            }
            const __m512 d =
                spread<groupsOf>(loadFew<DType::f32, groupsOf>(activationScales, at * groups + g));
            for (int r = 0; r < Rows; ++r) {
                __m512i acc = _mm512_dpbusd_epi32(_mm512_setzero_si512(), low[r], first);
                if constexpr (Bits == 4) {
                    acc = _mm512_dpbusd_epi32(acc, high[r], second);
                }
                total[r][t] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc), _mm512_mul_ps(scale[r], d),
                                              total[r][t]);
            }
        }
    }
    const std::size_t vectorGroups = chunks * codes / Group;
    for (std::size_t g = 0; g < vectorGroups; g += 16) {
        const std::size_t left = vectorGroups - g;
        const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
        __m512 bias[Rows];
        for (int r = 0; r < Rows; ++r) {
            bias[r] = loadSixteen<Scale>(m.biases, (row + static_cast<std::size_t>(r)) * groups + g,
                                         mask);
        }
        for (int t = 0; t < Tokens; ++t) {
            const __m512 sums =
                _mm512_maskz_loadu_ps(mask, in.activationSums.data() +
                                                (token + static_cast<std::size_t>(t)) * groups + g);
            for (int r = 0; r < Rows; ++r) {
                total[r][t] = _mm512_fmadd_ps(bias[r], sums, total[r][t]);
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        for (int t = 0; t < Tokens; ++t) {
            y[(token + static_cast<std::size_t>(t)) * ldy + row + static_cast<std::size_t>(r)] =
                _mm512_reduce_add_ps(total[r][t]);
        }
    }
}

constexpr std::size_t tileRows = 4;
constexpr std::size_t tileTokens = 3;
// Tokens whose activations stay in the core's cache while every row of the range passes.
constexpr std::size_t blockTokens = 16 * tileTokens;

template <int Bits, int Group, DType Scale, int Rows>
ZORVA_VNNI void tokensOf(const Matrix &m, const PreparedInput &in, std::size_t row,
                         std::size_t tokenBegin, std::size_t tokenEnd, std::size_t chunks, float *y,
                         std::size_t ldy) {
    std::size_t t = tokenBegin;
    for (; t + tileTokens <= tokenEnd; t += tileTokens) {
        tile<Bits, Group, Scale, Rows, tileTokens>(m, in, row, t, chunks, y, ldy);
    }
    for (; t < tokenEnd; ++t) {
        tile<Bits, Group, Scale, Rows, 1>(m, in, row, t, chunks, y, ldy);
    }
}

template <int Bits, int Group, DType Scale>
ZORVA_VNNI void allTiles(const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                         std::size_t rowEnd, float *y, std::size_t ldy) {
    // Whole chunks that end on a group boundary; the groups after them go one by one.
    constexpr std::size_t unit = std::max<std::size_t>(chunkCodes<Bits>, Group);
    const std::size_t vectorCols = in.cols / unit * unit;
    const std::size_t chunks = vectorCols / chunkCodes<Bits>;
    // A single token reads each row once, and rows taken one at a time stream through memory
    // fastest; a batch shares each vector of codes among a tile's tokens.
    const bool batch = in.tokens > 1;
    for (std::size_t t0 = 0; t0 < in.tokens; t0 += blockTokens) {
        const std::size_t t1 = std::min(in.tokens, t0 + blockTokens);
        std::size_t r = rowBegin;
        for (; batch && r + tileRows <= rowEnd; r += tileRows) {
            tokensOf<Bits, Group, Scale, tileRows>(m, in, r, t0, t1, chunks, y, ldy);
        }
        for (; r < rowEnd; ++r) {
            tokensOf<Bits, Group, Scale, 1>(m, in, r, t0, t1, chunks, y, ldy);
        }
    }
    if (vectorCols < in.cols) {
        portableInt8Rows(m, in, 0, in.tokens, rowBegin, rowEnd, vectorCols / Group, y, ldy);
    }
}

template <int Bits, int Group>
void byScale(const Matrix &m, const PreparedInput &in, std::size_t rowBegin, std::size_t rowEnd,
             float *y, std::size_t ldy) {
    switch (m.dtype) {
    case DType::f16:
        return allTiles<Bits, Group, DType::f16>(m, in, rowBegin, rowEnd, y, ldy);
    case DType::bf16:
        return allTiles<Bits, Group, DType::bf16>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return allTiles<Bits, Group, DType::f32>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

template <int Bits>
void byGroup(const Matrix &m, const PreparedInput &in, std::size_t rowBegin, std::size_t rowEnd,
             float *y, std::size_t ldy) {
    switch (m.quant->groupSize) {
    case 32:
        return byScale<Bits, 32>(m, in, rowBegin, rowEnd, y, ldy);
    case 64:
        return byScale<Bits, 64>(m, in, rowBegin, rowEnd, y, ldy);
    default:
        return byScale<Bits, 128>(m, in, rowBegin, rowEnd, y, ldy);
    }
}

} // namespace

void vnniMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy) {
    if (matrix.quant->bits == 4) {
        return byGroup<4>(matrix, input, rowBegin, rowEnd, y, ldy);
    }
    return byGroup<8>(matrix, input, rowBegin, rowEnd, y, ldy);
}

} // namespace zorva::local::kernels
