/*
 * Packs float matrices into the bytes of a weight file, either dense or as affine codes with a
 * scale and a bias per group. quantize picks each group's scale and bias in full precision, packs
 * the codes row by row, and then passes the scales and biases through encodeFloats. StoredMatrix
 * runs one of the two paths and keeps the resulting bytes alive for the Matrix that points into
 * them.
 */
#include "ZorvaLocal/Runtime/Quantizer.hpp"

#include "ZorvaLocal/Runtime/Half.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorva::local {

std::vector<std::byte> encodeFloats(std::span<const float> values, DType type) {
    std::vector<std::byte> bytes(values.size() * dtypeSize(type));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (type == DType::f32) {
            std::memcpy(bytes.data() + 4 * i, &values[i], 4);
        } else {
            const std::uint16_t half =
                type == DType::f16 ? floatToHalf(values[i]) : floatToBfloat16(values[i]);
            std::memcpy(bytes.data() + 2 * i, &half, 2);
        }
    }
    return bytes;
}

QuantizedData quantize(std::span<const float> weights, std::int64_t rows, std::int64_t cols,
                       const QuantizationSpec &spec, DType scaleType) {
    const auto group = static_cast<std::size_t>(spec.groupSize);
    const auto columns = static_cast<std::size_t>(cols);
    const std::size_t groups = static_cast<std::size_t>(rows) * columns / group;
    const float levels = static_cast<float>((1u << spec.bits) - 1u);
    std::vector<float> scales(groups);
    std::vector<float> biases(groups);
    // Supported group sizes are multiples of 32, so a row fills whole bytes: 32 codes of 3 bits
    // take 12.
    const std::size_t rowBytes = columns * static_cast<std::size_t>(spec.bits) / 8;
    QuantizedData out;
    out.codes.assign(static_cast<std::size_t>(rows) * rowBytes, std::byte{0});
    for (std::size_t g = 0; g < groups; ++g) {
        const float *values = weights.data() + g * group;
        const auto [low, high] = std::minmax_element(values, values + group);
        const float wMin = *low;
        const float wMax = *high;
        const bool minLarger = std::abs(wMin) > std::abs(wMax);
        // The lower bound keeps a constant group, whose range is 0, from dividing by zero.
        float scale = std::max((wMax - wMin) / levels, 1e-7f);
        scale = minLarger ? scale : -scale;
        const float edge = minLarger ? wMin : wMax;
        // Rounding the edge to a whole number of steps and refitting the scale puts zero on the
        // grid. With 2 bits and a range of -1 to 2, the scale is -1, q0 is -2 and the bias is 2;
        // the value 0 gets code 2, which decodes as 2 * -1 + 2 = 0.
        const float q0 = std::nearbyint(edge / scale);
        if (q0 != 0) {
            scale = edge / q0;
        }
        const float bias = q0 == 0 ? 0.0f : edge;
        scales[g] = scale;
        biases[g] = bias;
        const std::size_t row = g * group / columns;
        std::byte *codes = out.codes.data() + row * rowBytes;
        for (std::size_t k = 0; k < group; ++k) {
            const float q = std::clamp(std::nearbyint((values[k] - bias) / scale), 0.0f, levels);
            const std::size_t bit =
                (g * group + k - row * columns) * static_cast<std::size_t>(spec.bits);
            // A code can straddle two bytes: with 3 bits, the third code starts at bit 6 and
            // leaves its top bit for the next byte.
            const auto code = static_cast<std::uint32_t>(q) << (bit % 8);
            codes[bit / 8] |= static_cast<std::byte>(code & 0xFF);
            if (code > 0xFF) {
                codes[bit / 8 + 1] |= static_cast<std::byte>(code >> 8);
            }
        }
    }
    out.scales = encodeFloats(scales, scaleType);
    out.biases = encodeFloats(biases, scaleType);
    return out;
}

StoredMatrix::StoredMatrix(std::span<const float> weights, std::int64_t rows, std::int64_t cols,
                           DType type, const std::optional<QuantizationSpec> &spec)
    : matrix{rows, cols, type, nullptr, spec, nullptr, nullptr} {
    if (spec) {
        quantised = quantize(weights, rows, cols, *spec, type);
        // These pointers lead into this object's own vectors, which must not be resized or
        // replaced while the matrix is in use.
        matrix.data = quantised.codes.data();
        matrix.scales = quantised.scales.data();
        matrix.biases = quantised.biases.data();
    } else {
        dense = encodeFloats(weights, type);
        matrix.data = dense.data();
    }
}

} // namespace zorva::local
