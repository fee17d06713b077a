#pragma once

#include "ZorvaLocal/Runtime/Kernels/Kernels.hpp"

namespace zorva::local::kernels {

// The dense half of matmulRows (F32, F16 and BF16 weights).
void denseMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                     std::size_t rowEnd, float *y, std::size_t ldy);

// Row `row` of the matrix, inputs [from, from + count), as floats, element by element; `from`
// starts a quantisation group.
void unpackRowSegment(const Matrix &m, std::size_t row, std::size_t from, std::size_t count,
                      float *out);

// The 8-bit input half of prepareInput and matmulRows. beginInt8Input sizes `out` for `tokens`
// rows, or answers false when the matrix or the target has no integer path, leaving `out`
// untouched; int8InputRows then fills rows [tokenBegin, tokenEnd), disjoint ranges on any
// threads.
bool beginInt8Input(const Matrix &matrix, std::size_t tokens, PreparedInput &out);
void int8InputRows(const Matrix &matrix, const float *x, std::size_t tokenBegin,
                   std::size_t tokenEnd, PreparedInput &out);
void int8MatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy);

// The integer products of groups [groupBegin, groups) added to y, one group at a time: the path
// of targets without byte dot products, and the end of a row that does not fill a vector.
void portableInt8Rows(const Matrix &m, const PreparedInput &in, std::size_t tokenBegin,
                      std::size_t tokenEnd, std::size_t rowBegin, std::size_t rowEnd,
                      std::size_t groupBegin, float *y, std::size_t ldy);
// int8MatmulRows in 512-bit vectors; only on processors with AVX-512 VNNI.
void vnniMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy);

} // namespace zorva::local::kernels
