#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

namespace zorva::local::kernels {

// The dense half of matmulRows (F32, F16 and BF16 weights).
void denseMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                     std::size_t rowEnd, float *y, std::size_t ldy);

// The 8-bit input half of prepareInput and matmulRows. beginInt8Input sizes `out` for `tokens`
// rows, or answers false when the matrix or the target has no integer path, leaving `out`
// untouched; int8InputRows then fills rows [tokenBegin, tokenEnd), disjoint ranges on any
// threads.
bool beginInt8Input(const Matrix &matrix, std::size_t tokens, PreparedInput &out);
void int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                   std::size_t tokenEnd, PreparedInput &out);
void int8MatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy);

} // namespace zorva::local::kernels
