#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

namespace zorva::local::kernels {

// The dense half of matmulRows (F32, F16 and BF16 weights).
void denseMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                     std::size_t rowEnd, float *y, std::size_t ldy);

} // namespace zorva::local::kernels
