/*
 * Runs the compute kernels through onEveryTarget and compares them with reference implementations,
 * or with formulas worked out in double precision inside the tests. Inputs come from seeded random
 * helpers, so each test computes its expected values and error bounds once and then repeats only
 * the kernel calls for the different targets. Matrix products go through two steps that belong
 * together: prepareInput turns a batch of tokens into a PreparedInput for the current target, and
 * matmulRows multiplies a range of rows with it. Attention likewise builds one state per span with
 * attendSpan before finishAttention merges them. Many output buffers start at -9, which makes
 * skipped or stray writes visible.
 */
#include "KernelTestSupport.hpp"
#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"
#include "ZorvaLocal/Runtime/Quantizer.hpp"
#include "ZorvaLocal/Runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

namespace zorva::local::kernels {
namespace {
namespace kernelTests {

using testing::onEveryTarget;
using testing::RandomMatrix;
using testing::randomValues;

// Relative to the sum of magnitudes of the products, so sums of mixed signs are judged fairly.
constexpr float productTolerance = 2e-5f;

// Takes rows 1 to 6 of a 7-row matrix, so the kernel has to respect a range that does not start at
// zero. The reference fills the same range of a buffer with the same initial values, and the whole
// buffers are compared, which covers the untouched slots too.
TEST(KernelTest, MatmulMatchesTheReferenceForEveryWeightLayout) {
    struct Layout {
        // For dense weights this is the type of the weights themselves. For quantised ones it is
        // the type of the scales and biases, while the codes take their width from quant.
        DType dtype;
        // Empty means dense weights; the trace messages then print 0 for bits and group.
        std::optional<QuantizationSpec> quant;
        std::int64_t cols;
    };
    std::vector<Layout> layouts = {{DType::f32, std::nullopt, 37},
                                   {DType::f16, std::nullopt, 101},
                                   {DType::bf16, std::nullopt, 3}};
    // Even bit widths get bf16 scales and odd ones f16, so both types are met without doubling the
    // number of layouts.
    for (const int bits : {2, 3, 4, 5, 6, 8}) {
        for (const int group : {32, 64, 128}) {
            // Nine groups make a row an odd number of groups long, for example 9 * 32 = 288
            // columns, so code that takes groups in pairs is left with a single one at the end.
            layouts.push_back({bits % 2 == 0 ? DType::bf16 : DType::f16,
                               QuantizationSpec{bits, group}, 9 * group});
        }
    }
    const std::int64_t rows = 7;
    for (const auto &layout : layouts) {
        SCOPED_TRACE(std::string(dtypeName(layout.dtype)) + " bits " +
                     std::to_string(layout.quant ? layout.quant->bits : 0) + " group " +
                     std::to_string(layout.quant ? layout.quant->groupSize : 0));
        // The matrix is used by reference from here on, so random has to live until the last
        // kernel call on it.
        const RandomMatrix random(rows, layout.cols, layout.dtype, layout.quant, 11);
        const Matrix &matrix = random.matrix;
        for (const std::size_t tokens : {1u, 3u, 6u}) {
            const auto x = randomValues(tokens * static_cast<std::size_t>(layout.cols), 5);
            // Two slots more than the rows, so each token's results are followed by padding. With
            // 7 rows, token 1 starts at index 9, and indices 7 and 8 must still hold -9
            // afterwards.
            const std::size_t ldy = rows + 2;
            std::vector<float> expected(tokens * ldy, -9.0f);
            reference::matmulRows(matrix, x.data(), tokens, 1, rows, expected.data(), ldy);
            // Holds the sum of |weight * input| for each output. Float error grows with the size
            // of the terms and not with their sum, so an output near zero made of large cancelling
            // terms needs this wider allowance.
            std::vector<float> magnitude(tokens * ldy, 0.0f);
            std::vector<float> row(static_cast<std::size_t>(layout.cols));
            for (std::int64_t r = 0; r < rows; ++r) {
                // Works for dense and quantised layouts alike, which lets one loop compute the
                // bound for all of them.
                dequantizeRow(matrix, r, row.data());
                for (std::size_t t = 0; t < tokens; ++t) {
                    for (std::size_t c = 0; c < row.size(); ++c) {
                        magnitude[t * ldy + static_cast<std::size_t>(r)] +=
                            std::abs(row[c] * x[t * row.size() + c]);
                    }
                }
            }
            // The input is prepared inside the lambda because its form depends on the target; a
            // PreparedInput made under one target should not be handed to the kernels of another.
            onEveryTarget([&] {
                PreparedInput input;
                prepareInput(matrix, x.data(), tokens, input);
                std::vector<float> actual(tokens * ldy, -9.0f);
                matmulRows(matrix, input, 1, rows, actual.data(), ldy);
                for (std::size_t i = 0; i < actual.size(); ++i) {
                    // A magnitude of 10 allows 2e-5 * 10 + 1e-6 = 2.01e-4. In the padding the
                    // magnitude is zero, so only the small constant remains there. A failed ASSERT
                    // returns from this lambda alone, and the loops around it carry on with the
                    // next case.
                    ASSERT_NEAR(actual[i], expected[i], productTolerance * magnitude[i] + 1e-6f)
                        << "tokens " << tokens << " at " << i;
                }
            });
        }
    }
}

// Batches of float inputs over packed panels of the weights, for every layout: token counts that
// fill register tiles and leave rests, rows that fill panels, leave rests and pass a chunk of
// rows, inputs that pass a block of inputs; through matmulRows for dense weights too.
TEST(KernelTest, PackedProductsMatchTheReferenceForEveryWeightLayout) {
    struct Layout {
        DType dtype;
        std::optional<QuantizationSpec> quant;
        std::int64_t cols;
        std::int64_t rows;
        // Chosen per layout, so that only a few layouts pay for the larger batches.
        std::vector<std::size_t> tokens;
    };
    // Every layout at a few sizes; f32 rows past a chunk, tokens past a block and inputs past a
    // block of inputs.
    std::vector<Layout> layouts = {{DType::f32, std::nullopt, 300, 133, {8, 101}},
                                   {DType::f16, std::nullopt, 101, 40, {13}},
                                   {DType::bf16, std::nullopt, 37, 7, {8, 13}}};
    for (const int bits : {2, 3, 4, 5, 6, 8}) {
        for (const int group : {32, 64, 128}) {
            layouts.push_back({bits % 2 == 0 ? DType::bf16 : DType::f16,
                               QuantizationSpec{bits, group},
                               9 * group,
                               40,
                               {13}});
        }
    }
    for (const auto &layout : layouts) {
        SCOPED_TRACE(std::string(dtypeName(layout.dtype)) + " bits " +
                     std::to_string(layout.quant ? layout.quant->bits : 0) + " group " +
                     std::to_string(layout.quant ? layout.quant->groupSize : 0));
        const std::int64_t rows = layout.rows;
        const RandomMatrix random(rows, layout.cols, layout.dtype, layout.quant, 13);
        const Matrix &matrix = random.matrix;
        const auto cols = static_cast<std::size_t>(layout.cols);
        // The whole matrix as floats, row after row without gaps, so that its magnitudes can be
        // viewed as a dense f32 matrix below.
        std::vector<float> dequantised(static_cast<std::size_t>(rows) * cols);
        for (std::int64_t r = 0; r < rows; ++r) {
            dequantizeRow(matrix, r, dequantised.data() + static_cast<std::size_t>(r) * cols);
        }
        for (const std::size_t tokens : layout.tokens) {
            const auto x = randomValues(tokens * cols, 9);
            // Three padding slots after each token's rows, which must keep their -9 just like row
            // 0, since the product below starts at row 1.
            const std::size_t ldy = static_cast<std::size_t>(rows) + 3;
            std::vector<float> expected(tokens * ldy, -9.0f);
            reference::matmulRows(matrix, x.data(), tokens, 1, static_cast<std::size_t>(rows),
                                  expected.data(), ldy);
            // The sum of the products' magnitudes, as the reference computes it.
            std::vector<float> absolute(dequantised.size());
            std::transform(dequantised.begin(), dequantised.end(), absolute.begin(),
                           [](float w) { return std::abs(w); });
            std::vector<float> absoluteX(x.size());
            std::transform(x.begin(), x.end(), absoluteX.begin(),
                           [](float v) { return std::abs(v); });
            // A dense view of the absolute weights without scales or biases. It only points into
            // absolute, which must stay alive and unresized while the view is used.
            const Matrix magnitudes{
                rows,         layout.cols,
                DType::f32,   reinterpret_cast<const std::byte *>(absolute.data()),
                std::nullopt, nullptr,
                nullptr};
            std::vector<float> magnitude(tokens * ldy, 0.0f);
            // With absolute weights and absolute inputs the ordinary product gives the sum of
            // magnitudes. It starts at row 0 while the tested product starts at row 1; the extra
            // row only sets the tolerance for slots that keep their -9 on both sides.
            reference::matmulRows(magnitudes, absoluteX.data(), tokens, 0,
                                  static_cast<std::size_t>(rows), magnitude.data(), ldy);
            onEveryTarget([&] {
                std::vector<float> actual(tokens * ldy, -9.0f);
                PreparedInput input;
                prepareInput(matrix, x.data(), tokens, input);
                // Quantised weights must take the packed path for these batches, otherwise the
                // test would pass without exercising it. Dense weights may take either path.
                EXPECT_TRUE(!layout.quant || input.packed);
                matmulRows(matrix, input, 1, static_cast<std::size_t>(rows), actual.data(), ldy);
                for (std::size_t i = 0; i < actual.size(); ++i) {
                    ASSERT_NEAR(actual[i], expected[i], productTolerance * magnitude[i] + 1e-6f)
                        << rows << " rows, " << tokens << " tokens, at " << i;
                }
            });
        }
    }
}

// Rounding each input to 8 bits moves it by at most half its group's step (the group's largest
// magnitude / 127), so each output moves by at most the sum of |weight| times that half step.
TEST(KernelTest, EightBitInputsStayWithinTheirRoundingOfTheFloatProduct) {
    const std::int64_t rows = 13;
    for (const int bits : {4, 8}) {
        for (const int group : {32, 64, 128}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " group " + std::to_string(group));
            const QuantizationSpec spec{bits, group};
            const std::int64_t cols = 9 * group;
            const auto weights = randomValues(static_cast<std::size_t>(rows * cols), 17);
            // Changes the scale type along with the group size: bf16 for groups of 64, f16 for 32
            // and 128.
            const auto dtype = group == 64 ? DType::bf16 : DType::f16;
            QuantizedData quantised = quantize(weights, rows, cols, spec, dtype);
            // Only points into the buffers of quantised, which therefore has to outlive it.
            const Matrix matrix{rows,
                                cols,
                                dtype,
                                quantised.codes.data(),
                                spec,
                                quantised.scales.data(),
                                quantised.biases.data()};
            // Even inputs, and one group with a wide range (which moves its outputs more); one
            // token (decode), and batches taken four tokens at a time with the rest one by one.
            for (const auto &[tokens, outlier, relative] : {std::tuple{1u, false, 1e-2},
                                                            {3u, false, 1e-2},
                                                            {1u, true, 5e-2},
                                                            {9u, false, 1e-2},
                                                            {6u, true, 5e-2}}) {
                SCOPED_TRACE("tokens " + std::to_string(tokens) + (outlier ? " outlier" : ""));
                auto x = randomValues(tokens * static_cast<std::size_t>(cols), 23, 3.0f);
                if (outlier) {
                    // Lands in the first group of the first token. That group's largest magnitude
                    // is now at least 40, so its half step is at least 40 / 254, about 0.157, and
                    // its small inputs lose most of their precision. The other groups keep their
                    // own finer steps.
                    x[5] = 40.0f;
                }
                const std::size_t ldy = rows;
                std::vector<float> expected(tokens * ldy);
                reference::matmulRows(matrix, x.data(), tokens, 0, rows, expected.data(), ldy);
                // The largest error that rounding can cause in each output, added up group by
                // group because each group of each token has its own step.
                std::vector<float> bound(tokens * ldy, 0.0f);
                std::vector<float> row(static_cast<std::size_t>(cols));
                const auto width = static_cast<std::size_t>(group);
                for (std::int64_t r = 0; r < rows; ++r) {
                    dequantizeRow(matrix, r, row.data());
                    for (std::size_t t = 0; t < tokens; ++t) {
                        const float *in = x.data() + t * row.size();
                        float &b = bound[t * ldy + static_cast<std::size_t>(r)];
                        for (std::size_t g = 0; g < row.size() / width; ++g) {
                            float largest = 0;
                            float weightSum = 0;
                            for (std::size_t c = g * width; c < (g + 1) * width; ++c) {
                                largest = std::max(largest, std::abs(in[c]));
                                weightSum += std::abs(row[c]);
                            }
                            // A step is largest / 127, so half of it is largest / 254. With a
                            // largest input of 2.54 and weights whose magnitudes sum to 10, the
                            // group may move the output by 10 * 0.01 = 0.1.
                            b += weightSum * largest / 254.0f;
                        }
                    }
                }
                onEveryTarget([&] {
                    PreparedInput input;
                    // The int8 form is a request that a target may answer with floats. The test
                    // does not return early in that case, because a float product has to meet the
                    // same bounds.
                    prepareInput(matrix, x.data(), tokens, input, InputPrecision::int8);
                    std::vector<float> actual(tokens * ldy, -9.0f);
                    matmulRows(matrix, input, 0, rows, actual.data(), ldy);
                    double difference = 0;
                    double magnitude = 0;
                    for (std::size_t i = 0; i < actual.size(); ++i) {
                        // The factor 1.001 and the constant 1e-4 leave room for float error in the
                        // sums and in the bound itself, on top of the rounding of the inputs.
                        ASSERT_NEAR(actual[i], expected[i], 1.001f * bound[i] + 1e-4f) << i;
                        difference += std::pow(actual[i] - expected[i], 2.0);
                        magnitude += std::pow(expected[i], 2.0);
                    }
                    // The bound for each output is a worst case in which all the rounding errors
                    // add up. Comparing the root of the summed squares over the whole batch also
                    // catches errors that stay inside that bound but are too large overall.
                    EXPECT_LT(std::sqrt(difference), relative * std::sqrt(magnitude));
                });
            }
        }
    }
}

// With 8-bit inputs the products are those of the rounded inputs, exactly up to float sums: each
// input rounds to nearest at 127 steps of its group's largest magnitude. Row ranges, token
// counts and widths cover the tiles' edges, a second cache block of tokens, and groups after
// the last whole vector.
TEST(KernelTest, EightBitInputProductsEqualThoseOfTheRoundedInputs) {
    const std::int64_t rows = 13;
    // Starting at row 2 shows that output positions count from row 0 of the matrix and not from
    // the start of the range: rows 0 and 1 must remain untouched.
    const std::size_t rowBegin = 2;
    for (const int bits : {4, 8}) {
        for (const int group : {32, 64, 128}) {
            for (const auto dtype : {DType::f16, DType::bf16, DType::f32}) {
                // Rows run from one group of 32 columns up to 35 groups of 128, which is 4480
                // columns.
                for (const std::int64_t widthGroups : {1, 3, 35}) {
                    const std::int64_t cols = widthGroups * group;
                    const auto width = static_cast<std::size_t>(cols);
                    const auto size = static_cast<std::size_t>(group);
                    const std::size_t groups = width / size;
                    const RandomMatrix random(rows, cols, dtype, QuantizationSpec{bits, group}, 41);
                    const Matrix &matrix = random.matrix;
                    for (const std::size_t tokens : {1u, 2u, 7u, 50u}) {
                        SCOPED_TRACE("bits " + std::to_string(bits) + " group " +
                                     std::to_string(group) + " " + std::string(dtypeName(dtype)) +
                                     " cols " + std::to_string(cols) + " tokens " +
                                     std::to_string(tokens));
                        const auto x = randomValues(tokens * width, 43, 2.0f);
                        const std::size_t ldy = rows;
                        // Summed in double, so that nearly all of the difference left to tolerate
                        // comes from the kernel's float arithmetic.
                        std::vector<double> expected(tokens * ldy, 0.0);
                        std::vector<double> magnitude(tokens * ldy, 0.0);
                        for (std::size_t t = 0; t < tokens; ++t) {
                            for (std::size_t g = 0; g < groups; ++g) {
                                const float *in = x.data() + t * width + g * size;
                                float largest = 0;
                                for (std::size_t i = 0; i < size; ++i) {
                                    largest = std::max(largest, std::abs(in[i]));
                                }
                                // Divided as floats and only then widened, so the step carries
                                // float rounding. The same holds for the factor 127 / largest used
                                // below.
                                const double step = largest / 127.0f;
                                std::vector<double> rounded(size);
                                for (std::size_t i = 0; i < size; ++i) {
                                    // With a largest magnitude of 2, an input of 0.5 becomes 0.5 *
                                    // 63.5 = 31.75 and rounds to 32, which stands for 32 * 2 /
                                    // 127, about 0.504. The factor is formed before multiplying,
                                    // since another order could push a value near a tie to the
                                    // other side. A group of zeros would give zero times infinity
                                    // here, so this loop needs inputs that are not all zero.
                                    rounded[i] = std::nearbyint(in[i] * (127.0f / largest));
                                }
                                // The rounded group is shared by all rows, because the rounding
                                // depends only on the input.
                                for (auto r = rowBegin; r < static_cast<std::size_t>(rows); ++r) {
                                    const std::byte *codes =
                                        matrix.data + r * matrix.codeRowBytes();
                                    // Scales and biases are stored per row and group, so row r
                                    // with 3 groups starts at index 3 * r.
                                    const double scale =
                                        elementAt(dtype, matrix.scales, r * groups + g);
                                    const double bias =
                                        elementAt(dtype, matrix.biases, r * groups + g);
                                    for (std::size_t i = 0; i < size; ++i) {
                                        // A weight is scale * code + bias. With scale 0.5, code 3
                                        // and bias -1 it is 0.5; times a rounded input of 32 and a
                                        // step of about 0.01575, the term is about 0.252.
                                        const double term =
                                            (scale * codeAt(codes, bits, g * size + i) + bias) *
                                            rounded[i] * step;
                                        expected[t * ldy + r] += term;
                                        magnitude[t * ldy + r] += std::abs(term);
                                    }
                                }
                            }
                        }
                        onEveryTarget([&] {
                            PreparedInput input;
                            prepareInput(matrix, x.data(), tokens, input, InputPrecision::int8);
                            // Expected values are built from rounded inputs, so a product of the
                            // float inputs would rightly miss this tight tolerance.
                            if (!input.integer) {
                                return; // a target without byte dot products takes floats
                            }
                            std::vector<float> actual(tokens * ldy, -9.0f);
                            matmulRows(matrix, input, rowBegin, rows, actual.data(), ldy);
                            for (std::size_t t = 0; t < tokens; ++t) {
                                for (std::size_t r = 0; r < ldy; ++r) {
                                    const std::size_t i = t * ldy + r;
                                    if (r < rowBegin) {
                                        // Compared exactly: these slots were never in the range,
                                        // so any change at all is a stray write.
                                        ASSERT_EQ(actual[i], -9.0f) << "row " << r;
                                        continue;
                                    }
                                    ASSERT_NEAR(actual[i], expected[i], 1e-5 * magnitude[i] + 1e-6)
                                        << "token " << t << " row " << r;
                                }
                            }
                        });
                    }
                }
            }
        }
    }
}

// A batch's product over several tiles of rows equals each row taken alone, and, within float
// sums, each token taken alone (the decode path): matrices wide and tall enough for three or
// more tiles, an odd number of groups, and tokens in blocks of four with a rest.
TEST(KernelTest, TiledBatchProductsEqualRowByRowAndTokenByToken) {
    const std::int64_t rows = 70;
    const std::size_t tokens = 11;
    for (const int bits : {4, 8}) {
        for (const int group : {32, 64, 128}) {
            // Rounds 4480 down to whole groups and adds one more if that count is even. Groups of
            // 32 give 140, so 141 groups and 4512 columns; groups of 64 give 70, so 71 groups and
            // 4544 columns; groups of 128 give 35, which is already odd, and stay at 4480.
            const std::int64_t cols = 4480 / group * group + (4480 / group % 2 == 0 ? group : 0);
            SCOPED_TRACE("bits " + std::to_string(bits) + " group " + std::to_string(group));
            const RandomMatrix random(rows, cols, DType::bf16, QuantizationSpec{bits, group}, 59);
            const Matrix &matrix = random.matrix;
            const auto width = static_cast<std::size_t>(cols);
            const auto x = randomValues(tokens * width, 61, 2.0f);
            const auto ldy = static_cast<std::size_t>(rows);
            std::vector<float> magnitude(tokens * ldy, 0.0f);
            std::vector<float> row(width);
            for (std::size_t r = 0; r < ldy; ++r) {
                dequantizeRow(matrix, static_cast<std::int64_t>(r), row.data());
                for (std::size_t t = 0; t < tokens; ++t) {
                    for (std::size_t c = 0; c < width; ++c) {
                        magnitude[t * ldy + r] += std::abs(row[c] * x[t * width + c]);
                    }
                }
            }
            onEveryTarget([&] {
                PreparedInput input;
                prepareInput(matrix, x.data(), tokens, input, InputPrecision::int8);
                if (!input.integer) {
                    return; // a target without byte dot products takes floats
                }
                std::vector<float> batch(tokens * ldy, -9.0f);
                matmulRows(matrix, input, 0, ldy, batch.data(), ldy);
                std::vector<float> byRow(tokens * ldy, -9.0f);
                for (std::size_t r = 0; r < ldy; ++r) {
                    // Each call writes only its own row's slot for each token, so the calls
                    // together fill the same buffer that one batch call fills.
                    matmulRows(matrix, input, r, r + 1, byRow.data(), ldy);
                }
                // Demands equality to the last bit. How a caller cuts the rows into ranges, for
                // example to share them among threads, must not change the results, so the kernel
                // has to add its terms in the same order whatever the range.
                ASSERT_EQ(batch, byRow);
                PreparedInput one;
                std::vector<float> single(ldy);
                for (std::size_t t = 0; t < tokens; ++t) {
                    // Reuses one for each token, so preparing must fully replace what the previous
                    // token left. A group's step depends on that token's values alone, so the
                    // rounded inputs are the same as in the batch.
                    prepareInput(matrix, x.data() + t * width, 1, one, InputPrecision::int8);
                    matmulRows(matrix, one, 0, ldy, single.data(), ldy);
                    for (std::size_t r = 0; r < ldy; ++r) {
                        // Only near equality is asked for here, because the path for one token may
                        // add the same terms in another order. The tolerance has no constant part
                        // and scales purely with the magnitudes.
                        ASSERT_NEAR(batch[t * ldy + r], single[r],
                                    productTolerance * magnitude[t * ldy + r])
                            << "token " << t << " row " << r;
                    }
                }
            });
        }
    }
}

::testing::AssertionResult samePreparedInput(const PreparedInput &a, const PreparedInput &b) {
    // Builds the failure for the first field that differs; the checks below return at once, so
    // later differences are not reported.
    const auto differs = [](const char *field) {
        return ::testing::AssertionFailure() << "the inputs differ in " << field;
    };
    // The form is compared first, because inputs of different shape or precision would otherwise
    // be reported as merely different values.
    if (a.tokens != b.tokens || a.cols != b.cols || a.integer != b.integer ||
        a.blockGroups != b.blockGroups) {
        return differs("their form");
    }
    if (a.values != b.values) {
        return differs("values");
    }
    if (a.groupSums != b.groupSums) {
        return differs("groupSums");
    }
    if (a.activations != b.activations) {
        return differs("activations");
    }
    if (a.activationScales != b.activationScales) {
        return differs("activationScales");
    }
    if (a.activationSums != b.activationSums) {
        return differs("activationSums");
    }
    return ::testing::AssertionSuccess();
}

// Each target's 8-bit inputs equal those rounded one by one, bit for bit, with a NaN, huge and
// signed-zero inputs among them and rows that end in half a run of 4-bit codes. The input
// first holds another batch, so a slot left unwritten shows.
TEST(KernelTest, EightBitInputsEqualTheOneByOneRounding) {
    for (const int bits : {4, 8}) {
        for (const int group : {32, 64, 128}) {
            for (const std::int64_t widthGroups : {1, 3, 7}) {
                const std::int64_t cols = widthGroups * group;
                // A matrix of one row without any data: preparing an input needs only the column
                // count and the quantisation. The null pointers also hold prepareInput and the
                // reference to not reading codes, scales or biases.
                const Matrix matrix{
                    1, cols, DType::bf16, nullptr, QuantizationSpec{bits, group}, nullptr, nullptr};
                const std::size_t tokens = 3;
                SCOPED_TRACE("bits " + std::to_string(bits) + " group " + std::to_string(group) +
                             " cols " + std::to_string(cols));
                auto x = randomValues(tokens * static_cast<std::size_t>(cols), 47, 3.0f);
                // In the first group of token 0, so the search for the largest magnitude meets a
                // NaN and each target must treat it as the reference does.
                x[1] = std::numeric_limits<float>::quiet_NaN();
                // In the last group of the last token. The step becomes so coarse that the
                // ordinary inputs beside it round to zero.
                x[x.size() - 2] = 1e30f;
                // Falls in the middle of token 1. With 3 groups of 32 there are 288 inputs, and
                // index 144 is column 48 of token 1, in its second group. With a single group per
                // row, the fill on the next line replaces it by plain zeros.
                x[x.size() / 2] = -0.0f;
                std::fill(x.begin() + cols, x.begin() + cols + group, 0.0f); // an all-zero group
                const auto other = randomValues(x.size(), 53, 5.0f);
                onEveryTarget([&] {
                    PreparedInput actual;
                    // Leaves the results of another batch of the same shape in the buffers, so the
                    // second call has to overwrite each slot and cannot lean on freshly zeroed
                    // memory.
                    prepareInput(matrix, other.data(), tokens, actual, InputPrecision::int8);
                    if (!actual.integer) {
                        return; // a target without byte dot products takes floats
                    }
                    prepareInput(matrix, x.data(), tokens, actual, InputPrecision::int8);
                    // Copied from the result to get buffers of the right size and form. Whatever
                    // the reference does not rewrite therefore equals the result by construction,
                    // and the comparison tells only about the activations, their scales and their
                    // sums.
                    PreparedInput expected = actual;
                    // Overwrites the copied results, so they cannot pass for the reference's own.
                    // A slot that the reference skipped would show as a mismatch.
                    std::fill(expected.activations.begin(), expected.activations.end(), 99);
                    std::fill(expected.activationScales.begin(), expected.activationScales.end(),
                              -1.0f);
                    std::fill(expected.activationSums.begin(), expected.activationSums.end(),
                              -1.0f);
                    reference::int8InputRows(matrix, x.data(), 0, tokens, expected);
                    EXPECT_TRUE(samePreparedInput(actual, expected));
                });
            }
        }
    }
}

// A batch prepared on three threads equals the one prepared on one, in both input forms, for
// batches that three threads do not share evenly. The shared input first holds another
// batch, so a row left unwritten shows.
TEST(KernelTest, InputsPreparedOnSeveralThreadsEqualOneThread) {
    struct Layout {
        DType dtype;
        std::optional<QuantizationSpec> quant;
    };
    std::vector<Layout> layouts = {{DType::f16, std::nullopt}};
    for (const int bits : {3, 4, 8}) {
        for (const int group : {32, 64, 128}) {
            layouts.push_back({DType::bf16, QuantizationSpec{bits, group}});
        }
    }
    // Made once and shared by all cases, so the same threads serve inputs of many shapes in turn.
    ThreadPool pool(3);
    for (const auto &layout : layouts) {
        // An odd number of groups: a row ends in a half run of 4-bit codes or outside a block.
        const std::int64_t cols = 33 * (layout.quant ? layout.quant->groupSize : 64);
        const std::int64_t rows = 5;
        const RandomMatrix random(rows, cols, layout.dtype, layout.quant, 29);
        const Matrix &matrix = random.matrix;
        for (const auto precision : {InputPrecision::floats, InputPrecision::int8}) {
            // None of these divides by three: 5 tokens leave a rest of 2, 13 leave a rest of 1,
            // and a single token cannot be shared out by rows at all.
            for (const std::size_t tokens : {1u, 5u, 13u}) {
                SCOPED_TRACE("bits " + std::to_string(layout.quant ? layout.quant->bits : 0) +
                             " group " +
                             std::to_string(layout.quant ? layout.quant->groupSize : 0) +
                             (precision == InputPrecision::int8 ? " int8" : " floats") +
                             " tokens " + std::to_string(tokens));
                const auto x = randomValues(tokens * static_cast<std::size_t>(cols), 31, 3.0f);
                const auto other = randomValues(x.size(), 37, 5.0f);
                onEveryTarget([&] {
                    PreparedInput expected;
                    // The call without a pool gives the expected result under the same target.
                    // Whether that target answers int8 with bytes or with floats does not matter,
                    // as both calls must choose the same form.
                    prepareInput(matrix, x.data(), tokens, expected, precision);
                    PreparedInput actual;
                    prepareInput(matrix, other.data(), tokens, actual, precision);
                    // Only this call gets the pool. The call before it filled actual from other
                    // values, so a row that no thread took still holds those.
                    prepareInput(matrix, x.data(), tokens, actual, precision, pool);
                    EXPECT_TRUE(samePreparedInput(actual, expected));
                });
            }
        }
    }
}

TEST(KernelTest, NormSoftmaxAndRotaryMatchTheReference) {
    // From a single element to well past a vector, with sizes that are not multiples of 4, except
    // that all of them stay clear of whole vectors: 33 is 32 plus one and 130 is 128 plus two.
    for (const std::size_t n : {1u, 7u, 33u, 130u}) {
        const auto x = randomValues(n, 3, 4.0f);
        const auto weight = randomValues(n, 4);
        for (const bool addOne : {false, true}) {
            std::vector<float> expected(n);
            reference::rmsNorm(x.data(), weight.data(), n, 1e-6f, addOne, expected.data());
            onEveryTarget([&] {
                std::vector<float> actual(n);
                rmsNorm(x.data(), weight.data(), n, 1e-6f, addOne, actual.data());
                for (std::size_t i = 0; i < n; ++i) {
                    // The added 1 makes the tolerance absolute for small results and relative for
                    // large ones: an expected value of 3 allows 4e-5.
                    ASSERT_NEAR(actual[i], expected[i], 1e-5f * (1 + std::abs(expected[i]))) << n;
                }
            });
        }
        std::vector<float> expected = randomValues(n, 8, 20.0f);
        // softmax works in place, so the inputs are saved before the reference overwrites them.
        const std::vector<float> scores = expected;
        reference::softmax(expected.data(), n);
        onEveryTarget([&] {
            std::vector<float> actual = scores;
            softmax(actual.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // Softmax results lie between 0 and 1, so the tolerance runs from 1e-6 for
                // negligible entries to 1.1e-5 for an entry near 1.
                ASSERT_NEAR(actual[i], expected[i], 1e-6f + 1e-5f * expected[i]) << n;
            }
        });
    }
    for (const auto &[headDim, rotaryDim] :
         std::vector<std::pair<std::size_t, std::size_t>>{{10, 10}, {64, 64}, {96, 48}, {34, 34}}) {
        const std::size_t heads = 3;
        const auto x = randomValues(heads * headDim, 9);
        // One angle for each pair of rotated floats, so a rotaryDim of 10 needs 5 angles. In the
        // case 96 by 48 only part of each head is rotated, and the floats beyond must come out as
        // the reference leaves them.
        const auto angles = randomValues(rotaryDim / 2, 10, 3.0f);
        std::vector<float> cos(angles.size());
        std::vector<float> sin(angles.size());
        for (std::size_t i = 0; i < angles.size(); ++i) {
            cos[i] = std::cos(angles[i]);
            sin[i] = std::sin(angles[i]);
        }
        // Both versions rotate in place, so each starts from its own copy of x.
        std::vector<float> expected = x;
        reference::rotary(expected.data(), heads, headDim, rotaryDim, cos.data(), sin.data());
        onEveryTarget([&] {
            std::vector<float> actual = x;
            rotary(actual.data(), heads, headDim, rotaryDim, cos.data(), sin.data());
            for (std::size_t i = 0; i < actual.size(); ++i) {
                ASSERT_NEAR(actual[i], expected[i], 1e-6f) << headDim << "/" << rotaryDim;
            }
        });
    }
}

// SiLU and GELU gates equal their formulas in double precision, past a vector and in its rest,
// and stay finite where e^-x would overflow a float.
TEST(KernelTest, GatedActivationsMatchTheirFormulas) {
    for (const std::size_t n : {1u, 7u, 33u, 130u}) {
        auto gate = randomValues(n, 11, 12.0f);
        // At -100 the factor e^-x is about 2.7e43, past the float range of about 3.4e38, though a
        // double holds it easily. For n = 1 both assignments hit the same element and the 100
        // stays.
        gate[0] = -100.0f;
        gate[n / 2] = 100.0f;
        const auto up = randomValues(n, 12, 3.0f);
        for (const bool gelu : {false, true}) {
            std::vector<double> expected(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = gate[i];
                // GELU is taken in its tanh approximation and SiLU as x / (1 + e^-x). For SiLU, x
                // = 1 gives 1 / 1.3679, about 0.731, and an up value of 3 turns that into about
                // 2.193.
                const double activated =
                    gelu ? 0.5 * x *
                               (1.0 + std::tanh(std::sqrt(2.0 / 3.141592653589793) *
                                                (x + 0.044715 * x * x * x)))
                         : x / (1.0 + std::exp(-x));
                expected[i] = activated * up[i];
            }
            onEveryTarget([&] {
                // The kernel writes its results over the gate, so each target needs a fresh copy.
                std::vector<float> actual = gate;
                gatedActivation(actual.data(), up.data(), n, gelu);
                for (std::size_t i = 0; i < n; ++i) {
                    // Checked before the tolerance so that an overflow is reported as such and not
                    // as a large difference.
                    ASSERT_TRUE(std::isfinite(actual[i])) << n << " at " << i;
                    ASSERT_NEAR(actual[i], expected[i], 1e-5 * (1 + std::abs(expected[i])))
                        << (gelu ? "gelu " : "silu ") << n << " at " << i;
                }
            });
        }
        // The same activations without the gate, and the quick GELU.
        for (const auto kind : {PlainActivation::geluTanh, PlainActivation::quickGelu}) {
            std::vector<double> expected(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = gate[i];
                // The quick GELU is a SiLU with its exponent scaled by 1.702: x = 1 gives 1 / (1 +
                // e^-1.702), about 0.846.
                expected[i] = kind == PlainActivation::geluTanh
                                  ? 0.5 * x *
                                        (1.0 + std::tanh(std::sqrt(2.0 / 3.141592653589793) *
                                                         (x + 0.044715 * x * x * x)))
                                  : x / (1.0 + std::exp(-1.702 * x));
            }
            onEveryTarget([&] {
                std::vector<float> actual = gate;
                activation(actual.data(), n, kind);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(actual[i])) << n << " at " << i;
                    ASSERT_NEAR(actual[i], expected[i], 1e-5 * (1 + std::abs(expected[i])))
                        << (kind == PlainActivation::geluTanh ? "gelu " : "quick gelu ") << n
                        << " at " << i;
                }
            });
        }
    }
}

// Cached rows of `count` positions, `stride` floats apart, as the cache holds them in `type`,
// and the floats they stand for (rounded to f16 where the cache rounds).
struct CachedRows {
    // Raw bytes in the cache's type, the form the attention kernels read.
    std::vector<std::byte> stored;
    // The stored elements read back as floats, for the reference, which takes floats only.
    std::vector<float> exact;
};

// Stores the values once and reads them back, so the kernel and the reference work on the same
// numbers. Without this, the f16 cases would count the cache's own rounding as an error of
// attention.
CachedRows cachedRows(const std::vector<float> &values, DType type) {
    CachedRows rows{std::vector<std::byte>(values.size() * dtypeSize(type)), values};
    // Stores the whole array as one long row, including the gaps between positions, so offsets in
    // elements are the same in both forms.
    storeCacheRow(values.data(), values.size(), type, rows.stored.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        rows.exact[i] = elementAt(type, rows.stored.data(), i);
    }
    return rows;
}

// Shared queries over `keys` and `values` through blocked attention, the positions [0, longest)
// cut into `spans` spans whose states merge; each query's result into out[q * headDim].
void attendInSpans(const std::vector<const float *> &rows, const std::vector<std::size_t> &begins,
                   const std::vector<std::size_t> &ends, const CachedRows &keys,
                   const CachedRows &values, DType type, std::size_t stride, std::size_t headDim,
                   float scale, float softcap, std::size_t longest, std::size_t spans, float *out) {
    // Holds pointers into the caller's vectors, which must stay unchanged until the last span has
    // been attended.
    const SharedQueries queries{rows.data(), begins.data(), ends.data(), rows.size(),
                                headDim,     scale,         softcap};
    const CachedHead head{keys.stored.data(), values.stored.data(), stride, type};
    const std::size_t stateFloats = attentionStateFloats(rows.size(), headDim);
    // The states start at -9 and not at zero, so attendSpan has to set up its state itself, even
    // for a span in which a query sees nothing.
    std::vector<float> states(spans * stateFloats, -9.0f);
    // One scratch buffer serves the spans in turn, which works because they run one after another
    // here. Spans run at the same time would each need their own.
    std::vector<float> scratch(attentionScratchFloats(rows.size(), headDim), -9.0f);
    std::vector<const float *> parts;
    for (std::size_t span = 0; span < spans; ++span) {
        float *state = states.data() + span * stateFloats;
        // Multiplying before dividing makes the spans meet without gaps and end exactly at
        // longest: 130 positions in 4 spans are cut at 0, 32, 65, 97 and 130. Fewer positions than
        // spans give empty spans: 1 position in 3 spans leaves the first two empty.
        attendSpan(queries, head, longest * span / spans, longest * (span + 1) / spans,
                   scratch.data(), state);
        parts.push_back(state);
    }
    std::vector<float *> outputs;
    for (std::size_t q = 0; q < rows.size(); ++q) {
        outputs.push_back(out + q * headDim);
    }
    // Merges the states of all the spans into one result per query, so the outputs are complete
    // only after this call.
    finishAttention(parts.data(), parts.size(), rows.size(), headDim, outputs.data());
}

TEST(KernelTest, AttentionMatchesTheReference) {
    for (const DType type : {DType::f32, DType::f16}) {
        for (const std::size_t count : {1u, 13u, 70u, 200u}) {
            for (const std::size_t headDim : {8u, 20u, 64u}) {
                for (const float softcap : {0.0f, 5.0f}) {
                    // Wider than a head, so consecutive positions are not adjacent: a head of 8
                    // floats has a stride of 19. A kernel that mistook the head width for the
                    // stride would read the wrong keys.
                    const std::size_t stride = headDim * 2 + 3;
                    const auto query = randomValues(headDim, 1, 2.0f);
                    const auto keys = cachedRows(randomValues(count * stride, 2, 2.0f), type);
                    const auto values = cachedRows(randomValues(count * stride, 3), type);
                    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
                    std::vector<float> scratch(count);
                    std::vector<float> expected(headDim);
                    // Takes the floats read back from the cache, together with a scratch row of
                    // one score per position.
                    reference::attendHead(query.data(), keys.exact.data(), values.exact.data(),
                                          stride, count, headDim, scale, softcap, scratch.data(),
                                          expected.data());
                    onEveryTarget([&] {
                        for (const std::size_t spans : {1u, 3u}) {
                            std::vector<float> actual(headDim, -9.0f);
                            // A single query that sees all the positions. With count 1 and 3
                            // spans, two of the three states cover no position and must not
                            // disturb the merged result.
                            attendInSpans({query.data()}, {0}, {count}, keys, values, type, stride,
                                          headDim, scale, softcap, count, spans, actual.data());
                            for (std::size_t i = 0; i < headDim; ++i) {
                                ASSERT_NEAR(actual[i], expected[i], 1e-5f)
                                    << dtypeName(type) << " " << count << "x" << headDim << " in "
                                    << spans << " spans";
                            }
                        }
                    });
                }
            }
        }
    }
}

// Queries that share their keys, each over its own positions, equal each query alone: query
// counts that fill one vector of queries, several, and leave rests; ends that do not fill a
// tile and windows that start inside one; a query that sees no position gets zeros; head widths
// below, at and past a vector; positions in one span and cut into several.
TEST(KernelTest, BlockAttentionMatchesEachQueryAlone) {
    for (const DType type : {DType::f32, DType::f16}) {
        for (const std::size_t headDim : {8u, 20u, 64u}) {
            for (const std::size_t queryCount : {1u, 9u, 17u, 40u}) {
                for (const float softcap : {0.0f, 5.0f}) {
                    const std::size_t stride = headDim * 2 + 3;
                    const std::size_t longest = 130;
                    const auto queries = randomValues(queryCount * headDim, 4, 2.0f);
                    const auto keys = cachedRows(randomValues(longest * stride, 5, 2.0f), type);
                    const auto values = cachedRows(randomValues(longest * stride, 6), type);
                    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
                    std::vector<const float *> rows;
                    std::vector<std::size_t> begins;
                    std::vector<std::size_t> ends;
                    for (std::size_t q = 0; q < queryCount; ++q) {
                        rows.push_back(queries.data() + q * headDim);
                        // Ends lie between 30 and 130: query 0 ends at 130, query 1 at 93, query 2
                        // at 56 and query 3 at 120. They are never zero, which the remainder on
                        // the next line relies on.
                        ends.push_back(longest - (q * 37) % 101);
                        // Each third query gets a window of its own, and the remainder keeps its
                        // start below its end. Query 1 sees positions 29 to 92, which four spans
                        // cut at 32 and 65, while the last span gives it nothing.
                        begins.push_back(q % 3 == 1 ? (q * 29) % ends.back() : 0);
                    }
                    if (queryCount > 6) {
                        // An empty window for query 5, in the batches large enough to have one.
                        // Its neighbours still see positions, so it has to be masked out within a
                        // vector of working queries.
                        begins[5] = ends[5];
                    }
                    // Starts at zero because the reference is skipped for an empty window, and
                    // zeros are the result required there.
                    std::vector<float> expected(queryCount * headDim, 0.0f);
                    std::vector<float> scores(longest);
                    for (std::size_t q = 0; q < queryCount; ++q) {
                        if (begins[q] < ends[q]) {
                            // The reference knows no windows, so the keys and values are advanced
                            // to the first visible position and the count is shortened to match.
                            reference::attendHead(rows[q], keys.exact.data() + begins[q] * stride,
                                                  values.exact.data() + begins[q] * stride, stride,
                                                  ends[q] - begins[q], headDim, scale, softcap,
                                                  scores.data(), expected.data() + q * headDim);
                        }
                    }
                    onEveryTarget([&] {
                        for (const std::size_t spans : {1u, 4u}) {
                            std::vector<float> actual(queryCount * headDim, -9.0f);
                            attendInSpans(rows, begins, ends, keys, values, type, stride, headDim,
                                          scale, softcap, longest, spans, actual.data());
                            for (std::size_t i = 0; i < actual.size(); ++i) {
                                ASSERT_NEAR(actual[i], expected[i], 1e-5f)
                                    << dtypeName(type) << " " << headDim << " wide, " << queryCount
                                    << " queries in " << spans << " spans, at " << i;
                            }
                        }
                    });
                }
            }
        }
    }
}

// The f16 cache rounds to nearest and saturates past its range instead of becoming infinite.
TEST(KernelTest, CacheRowsRoundAndSaturateToHalves) {
    std::vector<float> values = randomValues(37, 8, 4.0f);
    // Beyond 65504, the largest finite half, on both sides; plain conversion would make these
    // infinite. The next value sits exactly on the limit and must be kept as it is.
    values[3] = 1e6f;
    values[4] = -1e6f;
    values[5] = 65504.0f;
    onEveryTarget([&] {
        std::vector<std::byte> halves(values.size() * 2);
        storeCacheRow(values.data(), values.size(), DType::f16, halves.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Clamping before the scalar conversion gives the saturated value, and the comparison
            // is exact, so the targets must round just as floatToHalf does.
            const float expected =
                halfToFloat(floatToHalf(std::clamp(values[i], -65504.0f, 65504.0f)));
            ASSERT_EQ(elementAt(DType::f16, halves.data(), i), expected) << i;
        }
        std::vector<float> floats(values.size());
        // Storing as f32 must neither round nor clamp: even 1e6 has to come back unchanged.
        storeCacheRow(values.data(), values.size(), DType::f32,
                      reinterpret_cast<std::byte *>(floats.data()));
        EXPECT_EQ(floats, values);
    });
}

// Guards the other tests: with the portable target alone, the loops over targets would pass
// without running any vector kernel.
TEST(KernelTest, SeveralTargetsAreCompiledIn) {
    // This machine runs at least the portable and one vector target.
    EXPECT_GE(availableTargets().size(), 2u);
}

} // namespace kernelTests
} // namespace
} // namespace zorva::local::kernels
