// Batches on the processor's matrix units (AMX tiles, bf16 dot products): panels of weight rows
// packed as the tiles read them, pairs of token tiles against pairs of row tiles, the results
// kept in the tiles over a whole block of inputs. One kernel, written once over a small set of
// tile operations, runs either on the tiles themselves or on plain code that does what each
// instruction does, so the path is tested on every processor; the tiles themselves are used
// only after the processor, the operating system and a fixed problem at first use agree.

#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__linux__)
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#define ZORVA_TILES_POSSIBLE 1
#else
#define ZORVA_TILES_POSSIBLE 0
#endif

namespace zorva::local::kernels {

namespace {

// Inputs one panel spans, rows one panel holds, and tokens that pass over a panel together.
constexpr std::size_t tileDepthBlock = 512;
constexpr std::size_t tileChunkRows = 256;
constexpr std::size_t tileTokenBlock = 128;
constexpr std::size_t tileBytes = 64; // one tile row

std::size_t roundUpToStep(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

// Every tile 16 rows of 64 bytes (palette 1), as the kernel uses them.
struct alignas(64) TileConfig {
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t columnBytes[16] = {};
    std::uint8_t rows[16] = {};
};

TileConfig fullTiles() {
    TileConfig config;
    for (int i = 0; i < 8; ++i) {
        config.columnBytes[i] = tileBytes;
        config.rows[i] = tileRows;
    }
    return config;
}

#if ZORVA_TILES_POSSIBLE
// The tile instructions themselves. Tile numbers are part of each instruction, so each
// operation takes its tiles as template arguments.
#define ZORVA_EACH_TILE(OP) OP(0) OP(1) OP(2) OP(3) OP(4) OP(5) OP(6) OP(7)
struct HardwareTiles {
    void begin() {
        static const TileConfig config = fullTiles();
        asm volatile("ldtilecfg %0" ::"m"(config) : "memory");
    }
    void end() { asm volatile("tilerelease" ::: "memory"); }
    template <int T>
    void zero() {
#define ZORVA_TILE_ZERO(N)                                                                         \
    if constexpr (T == N) {                                                                        \
        asm volatile("tilezero %%tmm" #N ::);                                                      \
    }
        ZORVA_EACH_TILE(ZORVA_TILE_ZERO)
#undef ZORVA_TILE_ZERO
    }
    template <int T>
    void load(const void *at, std::size_t stride) {
#define ZORVA_TILE_LOAD(N)                                                                         \
    if constexpr (T == N) {                                                                        \
        asm volatile("tileloadd (%0,%1,1), %%tmm" #N ::"r"(at), "r"(stride) : "memory");           \
    }
        ZORVA_EACH_TILE(ZORVA_TILE_LOAD)
#undef ZORVA_TILE_LOAD
    }
    template <int T>
    void store(void *at, std::size_t stride) {
#define ZORVA_TILE_STORE(N)                                                                        \
    if constexpr (T == N) {                                                                        \
        asm volatile("tilestored %%tmm" #N ", (%0,%1,1)" ::"r"(at), "r"(stride) : "memory");       \
    }
        ZORVA_EACH_TILE(ZORVA_TILE_STORE)
#undef ZORVA_TILE_STORE
    }
    // C += A B in bf16 pairs, C in 0-3, A in 4-5, B in 6-7.
    template <int C, int A, int B>
    void dot() {
#define ZORVA_TILE_DOT(c, a, b)                                                                    \
    if constexpr (C == c && A == a && B == b) {                                                    \
        asm volatile("tdpbf16ps %%tmm" #b ", %%tmm" #a ", %%tmm" #c ::);                           \
    }
        ZORVA_TILE_DOT(0, 4, 6)
        ZORVA_TILE_DOT(1, 4, 7)
        ZORVA_TILE_DOT(2, 5, 6)
        ZORVA_TILE_DOT(3, 5, 7)
#undef ZORVA_TILE_DOT
    }
};
#undef ZORVA_EACH_TILE
#endif

// The same operations in plain code, as the processor's manual gives them for a configuration
// of full tiles: loads and stores of 16 rows of 64 bytes, and for the bf16 dot product, for each
// row m of C, each pair k of A's row and each column n: C[m][n] += A[m][2k] B[k][2n], then
// += A[m][2k+1] B[k][2n+1], in float.
struct EmulatedTiles {
    alignas(64) std::byte tiles[8][tileRows][tileBytes] = {};

    // Loading a configuration clears every tile.
    void begin() { std::memset(tiles, 0, sizeof tiles); }
    void end() {}
    template <int T>
    void zero() {
        std::memset(tiles[T], 0, sizeof tiles[T]);
    }
    template <int T>
    void load(const void *at, std::size_t stride) {
        for (std::size_t r = 0; r < tileRows; ++r) {
            std::memcpy(tiles[T][r], static_cast<const std::byte *>(at) + r * stride, tileBytes);
        }
    }
    template <int T>
    void store(void *at, std::size_t stride) {
        for (std::size_t r = 0; r < tileRows; ++r) {
            std::memcpy(static_cast<std::byte *>(at) + r * stride, tiles[T][r], tileBytes);
        }
    }
    template <int C, int A, int B>
    void dot() {
        // The tiles' bf16 as floats (exactly), B's once for every row of A.
        const auto widen = [](const std::byte *row, float *out) {
            for (std::size_t i = 0; i < tileBytes / 2; ++i) {
                out[i] = bfloat16ToFloat(loadUnaligned<std::uint16_t>(row + 2 * i));
            }
        };
        float b[tileRows][tileBytes / 2];
        for (std::size_t k = 0; k < tileRows; ++k) {
            widen(tiles[B][k], b[k]);
        }
        for (std::size_t m = 0; m < tileRows; ++m) {
            float a[tileBytes / 2];
            widen(tiles[A][m], a);
            float sums[16];
            std::memcpy(sums, tiles[C][m], sizeof sums);
            for (std::size_t k = 0; k < tileBytes / 4; ++k) {
                for (std::size_t n = 0; n < 16; ++n) {
                    sums[n] += a[2 * k] * b[k][2 * n];
                    sums[n] += a[2 * k + 1] * b[k][2 * n + 1];
                }
            }
            std::memcpy(tiles[C][m], sums, sizeof sums);
        }
    }
};

// Where a result tile lies in y and how much of it is real.
struct ResultTile {
    float *at;
    std::size_t tokens;
    std::size_t rows;
    [[nodiscard]] bool whole() const { return tokens == tileRows && rows == tileRows; }
};

template <int C, class Tiles>
void startTile(Tiles &tiles, const ResultTile &r, bool first, std::size_t ldy, float *part) {
    if (first) {
        tiles.template zero<C>();
    } else if (r.whole()) {
        tiles.template load<C>(r.at, ldy * sizeof(float));
    } else {
        std::fill(part, part + tileRows * tileRows, 0.0f);
        for (std::size_t t = 0; t < r.tokens; ++t) {
            std::copy(r.at + t * ldy, r.at + t * ldy + r.rows, part + t * tileRows);
        }
        tiles.template load<C>(part, tileBytes);
    }
}

template <int C, class Tiles>
void finishTile(Tiles &tiles, const ResultTile &r, std::size_t ldy, float *part) {
    if (r.whole()) {
        tiles.template store<C>(r.at, ldy * sizeof(float));
        return;
    }
    tiles.template store<C>(part, tileBytes);
    for (std::size_t t = 0; t < r.tokens; ++t) {
        std::copy(part + t * tileRows, part + t * tileRows + r.rows, r.at + t * ldy);
    }
}

// Four dot products of the two token tiles in 4-5 with the two row tiles in 6-7.
template <class Tiles>
void dots(Tiles &tiles) {
    tiles.template dot<0, 4, 6>();
    tiles.template dot<1, 4, 7>();
    tiles.template dot<2, 5, 6>();
    tiles.template dot<3, 5, 7>();
}

template <class Tiles>
void tileRowsOn(Tiles &tiles, const Matrix &m, const PreparedInput &in, std::size_t rowBegin,
                std::size_t rowEnd, float *y, std::size_t ldy) {
    const std::size_t depth = in.tileDepth;
    const std::size_t inputStride = depth * sizeof(std::uint16_t);
    const bool lowInputs = !in.tileLow.empty();
    const bool lowWeights = lowInputs && !weightsExactInBf16(m);
    std::vector<std::uint16_t> high(tileChunkRows * tileDepthBlock);
    std::vector<std::uint16_t> low(lowWeights ? high.size() : 0);
    alignas(64) float part[tileRows * tileRows];
    tiles.begin();
    for (std::size_t chunk = rowBegin; chunk < rowEnd; chunk += tileChunkRows) {
        const std::size_t valid = std::min(tileChunkRows, rowEnd - chunk);
        const std::size_t rows = roundUpToStep(valid, 2 * tileRows);
        for (std::size_t from = 0; from < depth; from += tileDepthBlock) {
            const std::size_t span = std::min(tileDepthBlock, depth - from);
            packTilePanel(m, chunk, rows, valid, from, span, high.data(),
                          lowWeights ? low.data() : nullptr);
            const bool first = from == 0;
            for (std::size_t t0 = 0; t0 < in.tokens; t0 += tileTokenBlock) {
                const std::size_t t1 = std::min(in.tokens, t0 + tileTokenBlock);
                for (std::size_t r = 0; r < rows; r += 2 * tileRows) {
                    for (std::size_t t = t0; t < t1; t += 2 * tileRows) {
                        const auto result = [&](std::size_t i, std::size_t j) {
                            const std::size_t token = t + i * tileRows;
                            const std::size_t row = r + j * tileRows;
                            return ResultTile{
                                y + token * ldy + chunk + row,
                                token < in.tokens ? std::min(tileRows, in.tokens - token) : 0,
                                row < valid ? std::min(tileRows, valid - row) : 0};
                        };
                        const ResultTile results[4] = {result(0, 0), result(0, 1), result(1, 0),
                                                       result(1, 1)};
                        startTile<0>(tiles, results[0], first, ldy, part);
                        startTile<1>(tiles, results[1], first, ldy, part);
                        startTile<2>(tiles, results[2], first, ldy, part);
                        startTile<3>(tiles, results[3], first, ldy, part);
                        const std::size_t a = t * depth + from;
                        const std::size_t b0 = r / tileRows * span / 2 * 32;
                        const std::size_t b1 = b0 + span / 2 * 32;
                        // One pass of inputs of `inputs` against the panel `panel` (kept
                        // in its tiles when null).
                        const auto pass = [&](std::size_t at, const std::uint16_t *inputs,
                                              const std::uint16_t *panel, std::size_t pair) {
                            tiles.template load<4>(inputs + at, inputStride);
                            tiles.template load<5>(inputs + at + tileRows * depth, inputStride);
                            if (panel != nullptr) {
                                tiles.template load<6>(panel + b0 + pair, tileBytes);
                                tiles.template load<7>(panel + b1 + pair, tileBytes);
                            }
                            dots(tiles);
                        };
                        for (std::size_t k = 0; k < span; k += tileInputs) {
                            const std::size_t pair = k / 2 * 32;
                            pass(a + k, in.tileHigh.data(), high.data(), pair);
                            if (lowInputs) {
                                pass(a + k, in.tileLow.data(), nullptr, pair);
                            }
                            if (lowWeights) {
                                pass(a + k, in.tileHigh.data(), low.data(), pair);
                            }
                        }
                        finishTile<0>(tiles, results[0], ldy, part);
                        finishTile<1>(tiles, results[1], ldy, part);
                        finishTile<2>(tiles, results[2], ldy, part);
                        finishTile<3>(tiles, results[3], ldy, part);
                    }
                }
            }
        }
    }
    tiles.end();
}

// A fixed problem for the check at first use: a matrix of one layout, inputs, and the products
// the plain form gives for them.
struct CheckProblem {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    DType dtype = DType::f32;
    std::optional<QuantizationSpec> quant;
    TileRounding rounding = TileRounding::split;
};

float bf16Rounded(float value) {
    return bfloat16ToFloat(floatToBfloat16(value));
}

// The largest error of `product` on the problem, relative to the sum of the magnitudes of each
// output's terms; the plain form rounds inputs and weights to bf16 where the rounding is single.
double checkError(const CheckProblem &p, TileProduct product) {
    const auto rows = static_cast<std::size_t>(p.rows);
    const auto cols = static_cast<std::size_t>(p.cols);
    const std::size_t tokens = 37;
    const std::size_t first = 3;
    const std::size_t ldy = rows + 5;
    const auto weights = checkValues(rows * cols, 7);
    const auto x = checkValues(tokens * cols, 11);
    const StoredMatrix stored(weights, p.rows, p.cols, p.dtype, p.quant);
    const Matrix &m = stored.matrix;
    PreparedInput input;
    beginTileInput(m, tokens, p.rounding, input);
    tileInputRows(x.data(), 0, tokens, input);
    std::vector<float> y(tokens * ldy, -7.0f);
    product(m, input, first, rows, y.data(), ldy);
    const bool single = p.rounding == TileRounding::single;
    double worst = 0;
    std::vector<float> row(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        dequantizeRow(m, static_cast<std::int64_t>(r), row.data());
        for (std::size_t t = 0; t < tokens; ++t) {
            double sum = 0;
            double magnitude = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                const double w = single ? bf16Rounded(row[c]) : row[c];
                const double v = single ? bf16Rounded(x[t * cols + c]) : x[t * cols + c];
                sum += w * v;
                magnitude += std::abs(w * v);
            }
            const float actual = y[t * ldy + r];
            // Rows before `first` stay untouched.
            const double error = r < first ? (actual == -7.0f ? 0.0 : 1.0)
                                           : std::abs(actual - sum) / (magnitude + 1e-30);
            worst = std::max(worst, std::isfinite(error) ? error : 1.0);
        }
    }
    return worst;
}

// The problems of the check: a dense bf16 matrix (inputs split), a 4-bit one with single
// rounding, and an f32 one past a block of inputs with weights split as well; tokens, rows and
// inputs that leave partial tiles.
const CheckProblem checkProblems[] = {
    {45, 70, DType::bf16, std::nullopt, TileRounding::split},
    {40, 128, DType::bf16, QuantizationSpec{4, 32}, TileRounding::single},
    {9, 530, DType::f32, std::nullopt, TileRounding::split},
};

struct UnitsCheck {
    bool usable = false;
    std::string state;
};

#if ZORVA_TILES_POSSIBLE
UnitsCheck checkUnits() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 24)) == 0 ||
        (edx & (1u << 22)) == 0) {
        return {false, "none on this processor"};
    }
    // The tile data is a state the process must ask the kernel for (Linux 5.16 on).
    constexpr long requestPermission = 0x1023; // ARCH_REQ_XCOMP_PERM
    constexpr long getPermission = 0x1022;     // ARCH_GET_XCOMP_PERM
    constexpr long tileData = 18;              // XFEATURE_XTILEDATA
    if (syscall(SYS_arch_prctl, requestPermission, tileData) != 0) {
        return {false, std::string("AMX present, the tile state refused by the kernel (") +
                           std::strerror(errno) + "); the vector kernels run instead"};
    }
    unsigned long permitted = 0;
    unsigned low = 0;
    unsigned high = 0;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const bool osSaves = (ecx & (1u << 27)) != 0;
    if (osSaves) {
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    }
    const unsigned tileState = (1u << 17) | (1u << 18);
    if (syscall(SYS_arch_prctl, getPermission, &permitted) != 0 ||
        (permitted & (1ul << tileData)) == 0 || !osSaves || (low & tileState) != tileState) {
        return {false, "AMX present, the tile state not enabled by the kernel; the vector "
                       "kernels run instead"};
    }
    const double error =
        tileCheckError([](const Matrix &m, const PreparedInput &in, std::size_t begin,
                          std::size_t end, float *y, std::size_t ldy) {
            HardwareTiles tiles;
            tileRowsOn(tiles, m, in, begin, end, y, ldy);
        });
    if (!(error <= tileCheckTolerance)) {
        return {false, "AMX bf16 failed its check at first use (relative error " +
                           std::to_string(error) + "); the vector kernels run instead"};
    }
    return {true, "AMX bf16, checked at first use"};
}
#else
UnitsCheck checkUnits() {
    return {false, "none on this processor"};
}
#endif

const UnitsCheck &unitsCheck() {
    static const UnitsCheck check = checkUnits();
    return check;
}

} // namespace

std::vector<float> checkValues(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (auto &value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

double tileCheckError(TileProduct product) {
    double worst = 0;
    for (const auto &problem : checkProblems) {
        worst = std::max(worst, checkError(problem, product));
    }
    return worst;
}

bool matrixUnitsUsable() {
    return unitsCheck().usable;
}

std::string matrixUnitsState() {
    return unitsCheck().state;
}

bool weightsExactInBf16(const Matrix &m) {
    return !m.quant && m.dtype == DType::bf16;
}

void beginTileInput(const Matrix &matrix, std::size_t tokens, TileRounding rounding,
                    PreparedInput &out) {
    const auto cols = static_cast<std::size_t>(matrix.cols);
    const std::size_t depth = roundUpToStep(cols, tileInputs);
    const std::size_t padded = roundUpToStep(tokens, 2 * tileRows);
    out.tokens = tokens;
    out.cols = cols;
    out.integer = false;
    out.packed = false;
    out.tiles = true;
    out.tileDepth = depth;
    out.values.clear();
    out.groupSums.clear();
    out.activations.clear();
    out.tileHigh.resize(padded * depth);
    std::fill(out.tileHigh.begin() + static_cast<std::ptrdiff_t>(tokens * depth),
              out.tileHigh.end(), std::uint16_t{0});
    if (rounding == TileRounding::split) {
        out.tileLow.resize(padded * depth);
        std::fill(out.tileLow.begin() + static_cast<std::ptrdiff_t>(tokens * depth),
                  out.tileLow.end(), std::uint16_t{0});
    } else {
        out.tileLow.clear();
    }
}

void tileMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy) {
#if ZORVA_TILES_POSSIBLE
    noteKernel(input.tokens == 1 ? KernelWork::decodeProducts : KernelWork::batchProducts,
               input.tileLow.empty() ? "AMX bf16" : "AMX bf16 split");
    HardwareTiles tiles;
    tileRowsOn(tiles, matrix, input, rowBegin, rowEnd, y, ldy);
#else
    emulatedTileMatmulRows(matrix, input, rowBegin, rowEnd, y, ldy);
#endif
}

void emulatedTileMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                            std::size_t rowEnd, float *y, std::size_t ldy) {
    const auto tiles = std::make_unique<EmulatedTiles>();
    tileRowsOn(*tiles, matrix, input, rowBegin, rowEnd, y, ldy);
}

} // namespace zorva::local::kernels

#undef ZORVA_TILES_POSSIBLE
