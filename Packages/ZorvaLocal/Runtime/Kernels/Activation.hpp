#pragma once

#include <cmath>
#include <numbers>

namespace zorva::local::kernels {

// GELU in its tanh approximation, as gelu_pytorch_tanh computes it.
[[nodiscard]] inline float geluTanh(float x) noexcept {
    const float inner = std::sqrt(2.0f / std::numbers::pi_v<float>) * (x + 0.044715f * x * x * x);
    return 0.5f * x * (1.0f + std::tanh(inner));
}

} // namespace zorva::local::kernels
