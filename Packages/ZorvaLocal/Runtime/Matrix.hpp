#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/Half.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::local {

class WeightArchive;
class QuantizationTable;

// A weight matrix of `rows` outputs by `cols` inputs as it lies in a mapped file: dense
// (F32, F16, BF16) or affine-quantised (packed codes with per-group scales and biases).
// Nothing is expanded at load.
struct Matrix {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    DType dtype = DType::f32;              // dense element type, or the scales' type
    const std::byte *data = nullptr;       // dense elements, or the packed codes
    std::optional<QuantizationSpec> quant; // absent for dense weights
    const std::byte *scales = nullptr;
    const std::byte *biases = nullptr;

    // Bytes of one packed row of codes.
    [[nodiscard]] std::size_t codeRowBytes() const noexcept {
        return static_cast<std::size_t>(cols) * static_cast<std::size_t>(quant->bits) / 8;
    }
    [[nodiscard]] std::size_t groupsPerRow() const noexcept {
        return static_cast<std::size_t>(cols / quant->groupSize);
    }
    // Bytes the matrix occupies in memory.
    [[nodiscard]] std::size_t byteCount() const noexcept;
};

// A vector of F32, F16 or BF16 elements in a mapped file (a norm's weight, a bias).
struct Vector {
    std::int64_t size = 0;
    DType dtype = DType::f32;
    const std::byte *data = nullptr;
};

// Element `i` of a dense buffer of `dtype` (F32, F16 or BF16) as a float.
[[nodiscard]] inline float elementAt(DType dtype, const std::byte *data, std::size_t i) noexcept {
    switch (dtype) {
    case DType::f16:
        return halfToFloat(loadUnaligned<std::uint16_t>(data + 2 * i));
    case DType::bf16:
        return bfloat16ToFloat(loadUnaligned<std::uint16_t>(data + 2 * i));
    default:
        return loadUnaligned<float>(data + 4 * i);
    }
}

// The code of element `i` of a packed row: codes lie low bits first in a little-endian
// stream of 32-bit words.
[[nodiscard]] std::uint32_t codeAt(const std::byte *row, int bits, std::size_t i) noexcept;

// Writes row `row` of the matrix as floats into `out` (cols elements).
void dequantizeRow(const Matrix &matrix, std::int64_t row, float *out) noexcept;

// The matrix of `module` (its ".weight", with ".scales" and ".biases" when quantised),
// checked against the table and its own shapes. Throws ZorvaError::local on a mismatch.
[[nodiscard]] Matrix loadMatrix(const WeightArchive &archive, const std::string &module,
                                const QuantizationTable &table);

// The matrices of `count` experts stacked in the one tensor of `module` (its first dimension),
// dense or quantised, each checked as loadMatrix checks one.
[[nodiscard]] std::vector<Matrix> loadStackedMatrices(const WeightArchive &archive,
                                                      const std::string &module,
                                                      const QuantizationTable &table,
                                                      std::int64_t count);

// The matrices of `count` experts stacked along the first dimension of the tensors of
// `module`, dense or quantised, each checked as loadMatrix checks one.
[[nodiscard]] std::vector<Matrix> loadStackedMatrices(const WeightArchive &archive,
                                                      const std::string &module,
                                                      const QuantizationTable &table,
                                                      std::int64_t count);

// A 1-D tensor of `expected` elements; throws ZorvaError::local when absent or mis-shaped.
[[nodiscard]] Vector loadVector(const WeightArchive &archive, const std::string &name,
                                std::int64_t expected);

} // namespace zorva::local
