/*
 * Checks the path that model weights take, from number formats through quantisation to loading
 * from disk. The tests encode seeded or hand-built values, read them back through the runtime's
 * decoders and compare the result with bounds worked out from the source values. The loading test
 * joins the pieces: it quantises weights, writes them to a safetensors file in a temporary folder,
 * opens that as an archive and builds matrices that point into it. Refused input is checked by
 * searching the error message for the part that names the cause.
 */
#include "TempFolder.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Matrix.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace zorva::local {
namespace {
namespace weightsTests {

using core::JSONValue;

// The output sequence of mt19937 is fixed by the C++ standard, so a seed gives the same weights on
// every platform and a failure can be repeated. Dividing by 2^32 in double and then scaling maps
// the 32-bit output onto -1 to 1.
std::vector<float> randomValues(std::size_t count, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<float> values(count);
    for (auto &value : values) {
        value = static_cast<float>(static_cast<double>(engine()) / 4294967296.0 * 2.0 - 1.0);
    }
    return values;
}

TEST(HalfTest, ConversionsRoundTripAndRoundToNearest) {
    // These values are exactly representable in half precision, so equality holds without a
    // tolerance. They include the edges of the format: 65504 is the largest finite half,
    // 6.1035156e-05 the smallest normal one (2^-14) and 5.9604645e-08 the smallest subnormal one
    // (2^-24).
    for (const float value :
         {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.33325195f}) {
        EXPECT_EQ(halfToFloat(floatToHalf(value)), value) << value;
    }
    // Halves just above 1.0 are 1/1024 apart, so 1/4096 is a quarter of a step and the value goes
    // down to 1.0, which is 0x3C00.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 4096.0f), 0x3C00u); // a tie rounds to even
    // Beyond the largest finite half the result is infinity, 0x7C00, not a clamped 65504.
    EXPECT_EQ(floatToHalf(1e6f), 0x7C00u);
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
    // With 7 stored fraction bits the step above 1.0 is 1/128, so 1/256 lies exactly halfway and
    // goes to the even neighbour, 1.0.
    EXPECT_EQ(bfloat16ToFloat(floatToBfloat16(1.0f + 1.0f / 256.0f)), 1.0f);
    EXPECT_EQ(bfloat16ToFloat(floatToBfloat16(-3.0f)), -3.0f);
}

TEST(QuantizerTest, EveryBitWidthAndGroupRoundTripsWithinOneStep) {
    // The exact end of each group shifts the grid, so the far end may clip by up to a step.
    for (const int bits : {2, 3, 4, 5, 6, 8}) {
        for (const int group : {32, 64, 128}) {
            const std::int64_t rows = 3;
            // Two groups per row make the decoder change scale and bias in the middle of a row.
            const std::int64_t cols = 2 * group;
            const auto weights = randomValues(static_cast<std::size_t>(rows * cols),
                                              7u + static_cast<std::uint32_t>(bits));
            const QuantizationSpec spec{bits, group};
            const auto data = quantize(weights, rows, cols, spec, DType::f32);
            // Codes are packed without padding: 3 rows of 64 columns at 3 bits take 3 * 64 * 3 / 8
            // = 72 bytes.
            ASSERT_EQ(data.codes.size(), static_cast<std::size_t>(rows * cols * bits / 8));
            // The matrix takes bare pointers into data, which therefore has to stay alive while
            // rows are decoded.
            Matrix matrix{rows,
                          cols,
                          DType::f32,
                          data.codes.data(),
                          spec,
                          data.scales.data(),
                          data.biases.data()};
            std::vector<float> row(static_cast<std::size_t>(cols));
            for (std::int64_t r = 0; r < rows; ++r) {
                dequantizeRow(matrix, r, row.data());
                for (std::int64_t c = 0; c < cols; ++c) {
                    // Groups are numbered across the whole matrix, not per row. With 64 columns
                    // and groups of 32, row 1, column 40 is element 104 and falls in group 3.
                    const auto g = static_cast<std::size_t>((r * cols + c) / group);
                    const auto first = weights.begin() + static_cast<std::ptrdiff_t>(g) * group;
                    const auto [low, high] = std::minmax_element(first, first + group);
                    // The step is worked out from the original weights, so a wrong stored scale
                    // cannot widen its own tolerance. At 2 bits a group spans 3 steps, at 8 bits
                    // 255.
                    const float scale = (*high - *low) / static_cast<float>((1 << bits) - 1);
                    EXPECT_LE(std::abs(row[static_cast<std::size_t>(c)] -
                                       weights[static_cast<std::size_t>(r * cols + c)]),
                              scale + 1e-6f)
                        << bits << " bits, group " << group << ", element " << r << "," << c;
                }
            }
        }
    }
}

TEST(QuantizerTest, CodesArePackedLowBitsFirstInLittleEndianWords) {
    // Group of 32 values 0..31 as 8-bit codes: the group's ends are exact, so codes are 0..31
    // scaled; the first word holds codes 0..3 from its lowest byte up.
    std::vector<float> weights(32);
    for (std::size_t i = 0; i < 32; ++i) {
        weights[i] = static_cast<float>(i) * 8.0f; // 31 * 8 = 248 of 255 steps
    }
    const auto data = quantize(weights, 1, 32, {8, 32}, DType::f32);
    std::uint32_t first = 0;
    std::memcpy(&first, data.codes.data(), 4);
    const auto step = elementAt(DType::f32, data.scales.data(), 0);
    // The step is negative because codes count down from the largest weight: 255 steps of -248/255
    // lead from 248 to 0. So weight 0 has code 255 and weight 31 has code 0.
    EXPECT_NEAR(step, -248.0f / 255.0f, 1e-6f);
    EXPECT_EQ(codeAt(data.codes.data(), 8, 0), 255u);
    EXPECT_EQ(first & 0xFFu, 255u);
    EXPECT_EQ(codeAt(data.codes.data(), 8, 31), 0u);

    std::vector<std::byte> packed(12, std::byte{0});
    // 3-bit codes 0..7 then 7..0 across word boundaries.
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint32_t code = i < 16 ? i % 8 : 7 - i % 8;
        const std::size_t bit = i * 3;
        // A code may straddle two bytes. Code 5 starts at bit 15, so 5 << 7 = 0x280 puts 0x80 in
        // byte 1 and 0x02 in byte 2.
        const std::uint32_t shifted = code << (bit % 8);
        packed[bit / 8] |= static_cast<std::byte>(shifted & 0xFF);
        // When nothing spills over, this ORs zero into the same byte. The last code ends at bit
        // 95, the top of byte 11, so the index stays within the 12 bytes.
        packed[bit / 8 + (shifted > 0xFF ? 1 : 0)] |=
            static_cast<std::byte>(shifted > 0xFF ? shifted >> 8 : 0);
    }
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(codeAt(packed.data(), 3, i), i < 16 ? i % 8 : 7 - i % 8) << i;
    }
}

TEST(QuantizationTableTest, DefaultsOverridesAndFalseEntries) {
    const auto config = *JSONValue::parse(R"({"quantization":{"group_size":64,"bits":4,
        "model.layers.0.mlp.down_proj":{"group_size":32,"bits":8},
        "lm_head":false, "mode":"affine"}})");
    const auto table = QuantizationTable::fromConfig(config);
    // The spec is written bits first, then group size, the reverse of the JSON above. The extra
    // parentheses keep the macro from splitting its arguments at the comma in the braces.
    EXPECT_EQ(table.forModule("model.layers.1.self_attn.q_proj"), (QuantizationSpec{4, 64}));
    EXPECT_EQ(table.forModule("model.layers.0.mlp.down_proj"), (QuantizationSpec{8, 32}));
    EXPECT_EQ(table.forModule("lm_head"), std::nullopt);
    const auto legacy = QuantizationTable::fromConfig(
        *JSONValue::parse(R"({"quantization_config":{"group_size":128,"bits":6}})"));
    EXPECT_EQ(legacy.forModule("x"), (QuantizationSpec{6, 128}));
    EXPECT_EQ(QuantizationTable::fromConfig(*JSONValue::parse("{}")).forModule("x"), std::nullopt);

    const std::vector<std::pair<const char *, const char *>> refused = {
        {R"({"quantization":{"group_size":32,"bits":4,"mode":"mxfp4"}})", "mode “mxfp4”"},
        {R"({"quantization":{"group_size":16,"bits":4}})", "groups of 16"},
        {R"({"quantization":{"group_size":64,"bits":7}})", "7 bits"},
        {R"({"quantization":{"group_size":64,"bits":4,"m":{"bits":1.5}}})", "bits of m"},
    };
    for (const auto &[text, expected] : refused) {
        try {
            (void)QuantizationTable::fromConfig(*JSONValue::parse(text));
            // Reached only when the configuration was accepted, since a refusal leaves the try
            // block by exception.
            ADD_FAILURE() << text;
        } catch (const core::ZorvaError &error) {
            EXPECT_NE(error.message().find(expected), std::string::npos) << error.message();
        }
    }
}

TEST(MatrixTest, LoadsDenseAndQuantisedWeightsAndRefusesMismatches) {
    const testing::TempFolder folder;
    const auto weights = randomValues(4 * 64, 3);
    // At 4 bits a row of 64 codes fills 8 words of 32 bits, and groups of 32 give two scales and
    // two biases per row. The u32 and bf16 shapes below follow from this.
    const auto q = quantize(weights, 4, 64, {4, 32}, DType::bf16);
    const auto bf16 = encodeFloats(weights, DType::bf16);
    const std::vector<TensorData> tensors = {
        {"dense.weight", DType::bf16, {4, 64}, bf16},
        {"q.weight", DType::u32, {4, 8}, q.codes},
        {"q.scales", DType::bf16, {4, 2}, q.scales},
        {"q.biases", DType::bf16, {4, 2}, q.biases},
        {"badscales.weight", DType::u32, {4, 8}, q.codes},
        {"badscales.scales",
         DType::bf16,
         {4, 1},
         std::vector<std::byte>(q.scales.begin(), q.scales.begin() + 8)},
        {"badscales.biases",
         DType::bf16,
         {4, 1},
         std::vector<std::byte>(q.biases.begin(), q.biases.begin() + 8)},
        {"ints.weight", DType::i32, {4, 8}, q.codes},
        {"norm", DType::f16, {64}, encodeFloats(std::span(weights).first(64), DType::f16)},
    };
    writeSafetensors(folder.path() / "model.safetensors", tensors);
    const WeightArchive archive(folder.path());
    const auto table = QuantizationTable::fromConfig(
        *JSONValue::parse(R"({"quantization":{"group_size":32,"bits":4}})"));

    const Matrix dense = loadMatrix(archive, "dense", table);
    EXPECT_FALSE(dense.quant);
    EXPECT_EQ(dense.cols, 64);
    const Matrix quantised = loadMatrix(archive, "q", table);
    ASSERT_TRUE(quantised.quant);
    EXPECT_EQ(quantised.cols, 64);
    // 4 rows of 32 code bytes, plus scales and biases of 8 values at 2 bytes each: 128 + 32 = 160.
    EXPECT_EQ(quantised.byteCount(), 4u * 32 + 2 * 8 * 2);
    // As the matrix points into the archive's bytes, the archive must outlive it.
    EXPECT_EQ(quantised.data, archive.find("q.weight")->bytes.data()); // stays in the mapping
    std::vector<float> row(64);
    dequantizeRow(quantised, 2, row.data());
    // Weights span at most 2, so a 4-bit step is at most 2/15, about 0.13, and the nearest code is
    // off by about half of that.
    EXPECT_NEAR(row[5], weights[2 * 64 + 5], 0.1f);
    EXPECT_EQ(loadVector(archive, "norm", 64).dtype, DType::f16);

    const auto failure = [&](auto &&load) {
        try {
            load();
        } catch (const core::ZorvaError &error) {
            return error.message();
        }
        // An empty text means that nothing was thrown. Searching it finds nothing, so the
        // expectations below fail if a load succeeds.
        return std::string();
    };
    EXPECT_NE(
        failure([&] { (void)loadMatrix(archive, "badscales", table); }).find("does not match"),
        std::string::npos);
    EXPECT_NE(failure([&] { (void)loadMatrix(archive, "ints", table); }).find("I32"),
              std::string::npos);
    EXPECT_NE(failure([&] {
                  (void)loadMatrix(archive, "q", QuantizationTable{});
              }).find("no quantisation"),
              std::string::npos);
    EXPECT_NE(failure([&] { (void)loadMatrix(archive, "absent", table); }).find("absent.weight"),
              std::string::npos);
    EXPECT_NE(failure([&] { (void)loadVector(archive, "norm", 32); }).find("32 floating"),
              std::string::npos);
}

} // namespace weightsTests
} // namespace
} // namespace zorva::local
