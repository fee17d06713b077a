#include "KernelTestSupport.hpp"
#include "ZorvaLocal/Runtime/Kernels/KernelDispatch.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zorva::local::kernels {
namespace {
namespace matrixUnitTests {

using testing::RandomMatrix;
using testing::randomValues;

float bf16Rounded(float value) {
    return bfloat16ToFloat(floatToBfloat16(value));
}

// Whether the processor reports bf16 tiles, as the kernel lists its flags.
bool processorHasTiles() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream flags(line);
            std::string flag;
            bool tile = false;
            bool bf16 = false;
            while (flags >> flag) {
                tile = tile || flag == "amx_tile";
                bf16 = bf16 || flag == "amx_bf16";
            }
            return tile && bf16;
        }
    }
    return false;
}

struct Case {
    DType dtype;
    std::optional<QuantizationSpec> quant;
    std::int64_t rows;
    std::int64_t cols;
    std::size_t tokens;
};

// One product on tile inputs of `rounding` through `product`, against the plain form over the
// same inputs and weights (rounded to bf16 where the rounding is single): within 2e-5 of the
// sum of the magnitudes of each output's terms. Rows before the first and outputs past the
// last stay as they were.
void expectPlainProduct(const Case &c, TileRounding rounding, TileProduct product) {
    const auto rows = static_cast<std::size_t>(c.rows);
    const auto cols = static_cast<std::size_t>(c.cols);
    const RandomMatrix random(c.rows, c.cols, c.dtype, c.quant, 3);
    const Matrix &m = random.matrix;
    const bool single = rounding == TileRounding::single;
    auto x = randomValues(c.tokens * cols, 5);
    PreparedInput input;
    beginTileInput(m, c.tokens, rounding, input);
    tileInputRows(x.data(), 0, c.tokens, input);
    // The plain form's weights and inputs, as the tiles take them.
    std::vector<float> plain(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        dequantizeRow(m, static_cast<std::int64_t>(r), plain.data() + r * cols);
    }
    if (single) {
        for (auto &w : plain) {
            w = bf16Rounded(w);
        }
        for (auto &v : x) {
            v = bf16Rounded(v);
        }
    }
    const Matrix plainMatrix{
        c.rows,       c.cols,  DType::f32, reinterpret_cast<const std::byte *>(plain.data()),
        std::nullopt, nullptr, nullptr};
    const std::size_t ldy = rows + 3;
    std::vector<float> expected(c.tokens * ldy, -9.0f);
    reference::matmulRows(plainMatrix, x.data(), c.tokens, 2, rows, expected.data(), ldy);
    // The sums of the terms' magnitudes, by the same plain form.
    std::vector<float> absolute(plain.size());
    std::transform(plain.begin(), plain.end(), absolute.begin(),
                   [](float w) { return std::abs(w); });
    std::vector<float> absoluteX(x.size());
    std::transform(x.begin(), x.end(), absoluteX.begin(), [](float v) { return std::abs(v); });
    const Matrix magnitudes{
        c.rows,       c.cols,  DType::f32, reinterpret_cast<const std::byte *>(absolute.data()),
        std::nullopt, nullptr, nullptr};
    std::vector<float> magnitude(c.tokens * ldy, 0.0f);
    reference::matmulRows(magnitudes, absoluteX.data(), c.tokens, 0, rows, magnitude.data(), ldy);
    std::vector<float> actual(c.tokens * ldy, -9.0f);
    product(m, input, 2, rows, actual.data(), ldy);
    for (std::size_t t = 0; t < c.tokens; ++t) {
        for (std::size_t r = 0; r < ldy; ++r) {
            const std::size_t at = t * ldy + r;
            if (r < 2 || r >= rows) {
                ASSERT_EQ(actual[at], -9.0f) << "token " << t << ", row " << r;
                continue;
            }
            ASSERT_NEAR(actual[at], expected[at], 2e-5 * magnitude[at] + 1e-6)
                << "token " << t << ", row " << r;
        }
    }
}

// Dense weights of each type and quantised ones of even and odd widths, with both roundings;
// then tokens past a block and a partial tile, rows past a panel, and inputs past a block.
const Case layoutCases[] = {
    {DType::f32, std::nullopt, 40, 70, 37},
    {DType::f16, std::nullopt, 40, 101, 20},
    {DType::bf16, std::nullopt, 40, 64, 37},
    {DType::bf16, QuantizationSpec{4, 32}, 40, 288, 20},
    {DType::f16, QuantizationSpec{3, 128}, 33, 256, 20},
    {DType::bf16, QuantizationSpec{8, 64}, 20, 192, 37},
};
const Case sizeCase{DType::bf16, std::nullopt, 270, 530, 140};

void onEmulatedTiles(const Case &c, TileRounding rounding) {
    expectPlainProduct(c, rounding, emulatedTileMatmulRows);
}

TEST(MatrixUnitTest, EmulatedTileProductsMatchThePlainForm) {
    for (const auto &c : layoutCases) {
        for (const auto rounding : {TileRounding::single, TileRounding::split}) {
            SCOPED_TRACE(std::string(dtypeName(c.dtype)) + " bits " +
                         std::to_string(c.quant ? c.quant->bits : 0) +
                         (rounding == TileRounding::single ? " single" : " split"));
            onEmulatedTiles(c, rounding);
        }
    }
    SCOPED_TRACE("past every block");
    onEmulatedTiles(sizeCase, TileRounding::single);
}

TEST(MatrixUnitTest, TheCheckAtFirstUseAcceptsTheKernelAndRefusesAFaultyOne) {
    EXPECT_LE(tileCheckError(emulatedTileMatmulRows), tileCheckTolerance);
    // A kernel that loses the last tile of rows, and one that rounds what it should not.
    const TileProduct shortRows = [](const Matrix &m, const PreparedInput &in, std::size_t begin,
                                     std::size_t end, float *y, std::size_t ldy) {
        emulatedTileMatmulRows(m, in, begin, end - 1, y, ldy);
    };
    const TileProduct rounded = [](const Matrix &m, const PreparedInput &in, std::size_t begin,
                                   std::size_t end, float *y, std::size_t ldy) {
        PreparedInput coarse = in;
        coarse.tileLow.clear();
        emulatedTileMatmulRows(m, coarse, begin, end, y, ldy);
    };
    EXPECT_GT(tileCheckError(shortRows), tileCheckTolerance);
    EXPECT_GT(tileCheckError(rounded), tileCheckTolerance);
}

// The matrix units are used only where the processor has them; here, the products on them equal
// their emulation.
TEST(MatrixUnitTest, TheMatrixUnitsRunWhereTheProcessorHasThem) {
    if (!processorHasTiles()) {
        EXPECT_FALSE(matrixUnitsUsable());
        EXPECT_EQ(matrixUnitsState(), "none on this processor");
        EXPECT_NE(kernelsRan().find("matrix units: none on this processor"), std::string::npos);
        GTEST_SKIP() << "this processor has no AMX bf16 tiles: the tile kernel was checked in "
                        "its emulation only";
    }
    if (!matrixUnitsUsable()) {
        GTEST_SKIP() << "the AMX tiles are not used here: " << matrixUnitsState();
    }
    EXPECT_EQ(matrixUnitsState(), "AMX bf16, checked at first use");
    for (const auto &c : layoutCases) {
        for (const auto rounding : {TileRounding::single, TileRounding::split}) {
            SCOPED_TRACE(std::string(dtypeName(c.dtype)) + " bits " +
                         std::to_string(c.quant ? c.quant->bits : 0));
            expectPlainProduct(c, rounding, tileMatmulRows);
        }
    }
    expectPlainProduct(sizeCase, TileRounding::split, tileMatmulRows);
    // A prompt batch takes them by itself, and says so.
    const Case &c = layoutCases[3];
    const RandomMatrix random(c.rows, c.cols, c.dtype, c.quant, 3);
    const Matrix &m = random.matrix;
    const auto x = randomValues(c.tokens * static_cast<std::size_t>(c.cols), 5);
    PreparedInput input;
    prepareInput(m, x.data(), c.tokens, input, InputPrecision::int8);
    EXPECT_TRUE(input.tiles);
    std::vector<float> y(c.tokens * static_cast<std::size_t>(c.rows));
    matmulRows(m, input, 0, static_cast<std::size_t>(c.rows), y.data(),
               static_cast<std::size_t>(c.rows));
    EXPECT_NE(kernelsRan().find("AMX bf16"), std::string::npos) << kernelsRan();
}

// Every kind of work notes the kernels that ran it.
TEST(MatrixUnitTest, KernelsRanNamesEachKindOfWork) {
    const RandomMatrix random(64, 128, DType::bf16, QuantizationSpec{4, 64}, 7);
    const Matrix &m = random.matrix;
    const auto x = randomValues(20 * 128, 9);
    std::vector<float> y(20 * 64);
    for (const std::size_t tokens : {1u, 20u}) {
        PreparedInput input;
        prepareInput(m, x.data(), tokens, input, InputPrecision::int8);
        matmulRows(m, input, 0, 64, y.data(), 64);
    }
    const auto text = kernelsRan();
    EXPECT_EQ(text.find("decode products: none"), std::string::npos) << text;
    EXPECT_EQ(text.find("batch products: none"), std::string::npos) << text;
    EXPECT_NE(text.find("matrix units: "), std::string::npos) << text;
}

// The widest vector targets are checked before their first use: the check passes every target
// this processor runs, and a target that fails it is disabled for the next.
TEST(MatrixUnitTest, TheVectorCheckPassesEveryTargetAndLeavesAFailingOne) {
    testing::onEveryTarget([] { EXPECT_LE(vectorCheckError(), 1.0); });
    const auto targets = availableTargets();
    ASSERT_GE(targets.size(), 2u);
    const auto state = checkTargets(targets[0], [] { return 2.0; });
    EXPECT_NE(state.find(std::string(targetName(targets[0])) + " failed its check at first use"),
              std::string::npos)
        << state;
    EXPECT_EQ(availableTargets().front(), targets[1]);
    EXPECT_EQ(checkTargets(targets[1], [] { return 0.5; }),
              std::string(targetName(targets[1])) + " checked at first use");
    forceTarget(0);
    EXPECT_EQ(availableTargets().front(), targets[0]);
}

// On a processor with AVX-512 its kernels ran only after passing the check, and say so.
TEST(MatrixUnitTest, TheWidestVectorTargetsRunCheckedWhereTheProcessorHasThem) {
    const auto state = vectorKernelsState();
    const std::string best = targetName(availableTargets().front());
    if (!best.starts_with("AVX3")) {
        EXPECT_EQ(state, "none to check on this processor");
        EXPECT_NE(kernelsRan().find("widest vector targets: none to check on this processor"),
                  std::string::npos)
            << kernelsRan();
        GTEST_SKIP() << "this processor has no AVX-512: the 512-bit kernels were compiled, and "
                        "their check tested on the targets here";
    }
    EXPECT_EQ(state, best + " checked at first use");
}

} // namespace matrixUnitTests
} // namespace
} // namespace zorva::local::kernels
