#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/Matrix.hpp"
#include "ZorvaLocal/Runtime/Quantization.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorva::local {

// A matrix in the affine group layout: U32 words of packed codes [rows, cols * bits / 32],
// scales and biases [rows, cols / groupSize] in the scale type.
struct QuantizedData {
    std::vector<std::byte> codes;
    std::vector<std::byte> scales;
    std::vector<std::byte> biases;
};

// Quantises a row-major matrix the way the reference converter does: per group, the end
// with the larger magnitude is represented exactly, codes round to nearest and clip.
// `cols` must be a multiple of the group size; `spec` must be supported.
[[nodiscard]] QuantizedData quantize(std::span<const float> weights, std::int64_t rows,
                                     std::int64_t cols, const QuantizationSpec &spec,
                                     DType scaleType);

// Element bytes of floats in F32, F16 or BF16.
[[nodiscard]] std::vector<std::byte> encodeFloats(std::span<const float> values, DType type);

// A row-major matrix of floats stored as a weight file stores it, dense in `type` or quantised
// with `spec` (its scales and biases in `type`), holding its own bytes.
struct StoredMatrix {
    StoredMatrix(std::span<const float> weights, std::int64_t rows, std::int64_t cols, DType type,
                 const std::optional<QuantizationSpec> &spec);
    StoredMatrix(const StoredMatrix &) = delete;
    StoredMatrix &operator=(const StoredMatrix &) = delete;

    QuantizedData quantised;
    std::vector<std::byte> dense;
    Matrix matrix;
};

} // namespace zorva::local
