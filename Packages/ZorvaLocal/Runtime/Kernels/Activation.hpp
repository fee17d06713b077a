#pragma once

#include <cmath>
#include <numbers>

namespace zorva::local::kernels {

// GELU in its tanh approximation, as gelu_pytorch_tanh computes it.
[[nodiscard]] inline float geluTanh(float x) noexcept {
    const float inner = std::sqrt(2.0f / std::numbers::pi_v<float>) * (x + 0.044715f * x * x * x);
    return 0.5f * x * (1.0f + std::tanh(inner));
}

[[nodiscard]] inline float silu(float x) noexcept {
    return x / (1.0f + std::exp(-x));
}

// GELU exactly, through the error function.
[[nodiscard]] inline float gelu(float x) noexcept {
    return 0.5f * x * (1.0f + std::erf(x * std::numbers::sqrt2_v<float> / 2.0f));
}

// x · sigmoid(1.702 x), the quick approximation some vision towers were trained with.
[[nodiscard]] inline float quickGelu(float x) noexcept {
    return x / (1.0f + std::exp(-1.702f * x));
}

} // namespace zorva::local::kernels
