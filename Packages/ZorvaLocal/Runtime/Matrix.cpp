/*
 * Turns the tensors of a weight archive into matrices and vectors that point at the archive's
 * bytes, which must therefore outlive them. Both matrix loaders go through one function that
 * checks types and shapes, so the readers can index without checks of their own. A row is expanded
 * to floats only when dequantizeRow is called, either element by element or from packed codes with
 * the scale and bias of their group.
 */
#include "ZorvaLocal/Runtime/Matrix.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"

namespace zorva::local {

namespace {

// These are the types elementAt can decode; it would read any other as 32-bit floats.
bool isFloating(DType type) {
    return type == DType::f32 || type == DType::f16 || type == DType::bf16;
}

// The fault completes a sentence that begins with the tensor's name, so it starts with a verb and
// has no full stop.
[[noreturn]] void mismatch(const std::string &name, const std::string &fault) {
    throw core::ZorvaError::local("The tensor “" + name + "” " + fault + ".");
}

} // namespace

// Counts codes, scales and biases together, hence the factor 2. For 40 rows of 128 columns, 4
// bits, groups of 32 and BF16 scales: 40 * 64 = 2560 bytes of codes plus 2 * 160 * 2 = 640, in all
// 3200.
std::size_t Matrix::byteCount() const noexcept {
    const auto elements = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (!quant) {
        return elements * dtypeSize(dtype);
    }
    const std::size_t groups = static_cast<std::size_t>(rows) * groupsPerRow();
    return static_cast<std::size_t>(rows) * codeRowBytes() + 2 * groups * dtypeSize(dtype);
}

// Shifts and masks a window of one or two bytes. With 6 bits, code 1 starts at bit 6 of byte 0 and
// needs 12 bits of window, so byte 1 joins as the high part before the shift by 6 and the mask 63.
std::uint32_t codeAt(const std::byte *row, int bits, std::size_t i) noexcept {
    const std::size_t bit = i * static_cast<std::size_t>(bits);
    const std::size_t byte = bit / 8;
    // Codes are at most 8 bits wide, so two bytes always hold one; the row's byte count is a
    // multiple of four, so the second byte exists whenever the code crosses into it.
    std::uint32_t window = static_cast<std::uint8_t>(row[byte]);
    // The second byte is read only when needed, as the last code of the last row may end exactly
    // where the data ends.
    if ((bit % 8) + static_cast<std::size_t>(bits) > 8) {
        window |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(row[byte + 1])) << 8;
    }
    return (window >> (bit % 8)) & ((1u << bits) - 1u);
}

void dequantizeRow(const Matrix &matrix, std::int64_t row, float *out) noexcept {
    const auto cols = static_cast<std::size_t>(matrix.cols);
    const auto r = static_cast<std::size_t>(row);
    if (!matrix.quant) {
        for (std::size_t c = 0; c < cols; ++c) {
            out[c] = elementAt(matrix.dtype, matrix.data, r * cols + c);
        }
        return;
    }
    const std::byte *codes = matrix.data + r * matrix.codeRowBytes();
    const auto group = static_cast<std::size_t>(matrix.quant->groupSize);
    const std::size_t groups = matrix.groupsPerRow();
    for (std::size_t g = 0; g < groups; ++g) {
        // Scales and biases lie row by row: with 4 groups per row, group 1 of row 2 is element 9.
        const float scale = elementAt(matrix.dtype, matrix.scales, r * groups + g);
        const float bias = elementAt(matrix.dtype, matrix.biases, r * groups + g);
        for (std::size_t k = 0; k < group; ++k) {
            const std::size_t c = g * group + k;
            // With scale 0.5 and bias -4, code 3 becomes -2.5.
            out[c] = scale * static_cast<float>(codeAt(codes, matrix.quant->bits, c)) + bias;
        }
    }
}

namespace {

// The matrix of `module`, or with `stack` the first of that many stacked along the tensors'
// first dimension.
Matrix loadOne(const WeightArchive &archive, const std::string &module,
               const QuantizationTable &table, std::optional<std::int64_t> stack) {
    const std::string weightName = module + ".weight";
    const TensorView &weight = archive.require(weightName);
    // Index of the row dimension: a stack has its count in front, so rows and width move one place
    // back.
    const std::size_t first = stack ? 1 : 0;
    if (weight.shape.size() != 2 + first || (stack && weight.shape[0] != *stack)) {
        mismatch(weightName, stack ? "is not a stack of " + std::to_string(*stack) + " matrices"
                                   : "is not a matrix");
    }
    Matrix matrix;
    matrix.rows = weight.shape[first];
    matrix.data = weight.bytes.data();
    // The presence of scales alone decides whether the weight is treated as quantised.
    const TensorView *scales = archive.find(module + ".scales");
    if (scales == nullptr) {
        if (!isFloating(weight.dtype)) {
            mismatch(weightName, "has the element type " + std::string(dtypeName(weight.dtype)) +
                                     " without quantisation scales");
        }
        matrix.cols = weight.shape[first + 1];
        matrix.dtype = weight.dtype;
        return matrix;
    }
    const auto spec = table.forModule(module);
    if (!spec) {
        mismatch(weightName, "is quantised but config.json has no quantisation for it");
    }
    const TensorView &biases = archive.require(module + ".biases");
    if (weight.dtype != DType::u32) {
        mismatch(weightName, "is quantised but its codes are not U32 words");
    }
    const std::int64_t words = weight.shape[first + 1];
    // The bound keeps words * 32 far from overflowing. The remainder test demands whole codes per
    // row: 3 words are 96 bits, which hold 16 codes of 6 bits but no whole number of 5-bit ones.
    if (words > (std::int64_t{1} << 40) || (words * 32) % spec->bits != 0) {
        mismatch(weightName, "has a packed width that does not fit its bit width");
    }
    // The stored width counts 32-bit words, not columns: 16 words of 4-bit codes are 128 columns.
    matrix.cols = words * 32 / spec->bits;
    matrix.quant = spec;
    matrix.dtype = scales->dtype;
    // Each group needs exactly one scale and one bias, so 128 columns in groups of 32 require a
    // last dimension of 4. Biases must share the scales' type because the matrix keeps a single
    // dtype for both.
    if (matrix.cols % spec->groupSize != 0 || !isFloating(scales->dtype) ||
        biases.dtype != scales->dtype || scales->shape.size() != 2 + first ||
        scales->shape != biases.shape || (stack && scales->shape[0] != *stack) ||
        scales->shape[first] != matrix.rows ||
        scales->shape[first + 1] != matrix.cols / spec->groupSize) {
        mismatch(module + ".scales", "does not match its quantised weight");
    }
    matrix.scales = scales->bytes.data();
    matrix.biases = biases.bytes.data();
    return matrix;
}

} // namespace

Matrix loadMatrix(const WeightArchive &archive, const std::string &module,
                  const QuantizationTable &table) {
    return loadOne(archive, module, table, std::nullopt);
}

std::vector<Matrix> loadStackedMatrices(const WeightArchive &archive, const std::string &module,
                                        const QuantizationTable &table, std::int64_t count) {
    // Its shape and types hold for the whole stack, so one check serves every matrix and only the
    // pointers differ.
    const Matrix first = loadOne(archive, module, table, count);
    // Each expert's part follows the one before it in every tensor.
    const std::size_t bytes = first.byteCount();
    const std::size_t groupBytes = first.quant ? static_cast<std::size_t>(first.rows) *
                                                     first.groupsPerRow() * dtypeSize(first.dtype)
                                               : 0;
    // byteCount includes scales and biases, so both are taken off to leave the distance between
    // two weights. In the 40 by 128 example, groupBytes is 320 and 3200 - 640 gives 2560; for
    // dense weights nothing is taken off.
    const std::size_t weightBytes = bytes - 2 * groupBytes;
    std::vector<Matrix> matrices(static_cast<std::size_t>(count), first);
    for (std::size_t e = 0; e < matrices.size(); ++e) {
        matrices[e].data = first.data + e * weightBytes;
        if (first.quant) {
            matrices[e].scales = first.scales + e * groupBytes;
            matrices[e].biases = first.biases + e * groupBytes;
        }
    }
    return matrices;
}

Vector loadVector(const WeightArchive &archive, const std::string &name, std::int64_t expected) {
    const TensorView &view = archive.require(name);
    if (view.shape.size() != 1 || view.shape[0] != expected || !isFloating(view.dtype)) {
        mismatch(name, "does not have " + std::to_string(expected) + " floating-point elements");
    }
    return {expected, view.dtype, view.bytes.data()};
}

} // namespace zorva::local
