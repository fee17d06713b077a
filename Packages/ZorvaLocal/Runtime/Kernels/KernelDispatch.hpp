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

// The matrix units' (AMX) path. Tiles take 16 rows of 64 bytes: 16 tokens by 32 bf16 inputs, or
// 16 pairs of inputs by 16 weight rows; a product takes pairs of token tiles and of row tiles.
constexpr std::size_t tileRows = 16;
constexpr std::size_t tileInputs = 32;
// Batches of at least this many tokens take the tiles where the processor has them.
constexpr std::size_t tileMinimumTokens = 16;

// How a tile product rounds: one bf16 product (inputs that may be rounded, as 8-bit inputs
// are), or exact to about 16 bits by splitting the inputs (and the weights that bf16 does not
// hold exactly) into two bf16 each.
enum class TileRounding { single, split };

// Whether batches take the matrix units on this processor; the first call checks them (the
// processor's features, the Linux permission for the tile state, a fixed problem against the
// plain product) once per process.
[[nodiscard]] bool matrixUnitsUsable();
// The matrix units' state for kernelsRan.
[[nodiscard]] std::string matrixUnitsState();

// Sizes `out` for `tokens` rows of tile inputs for `matrix`.
void beginTileInput(const Matrix &matrix, std::size_t tokens, TileRounding rounding,
                    PreparedInput &out);
// Rows [tokenBegin, tokenEnd) of `x` (cols floats each) as tile inputs sized by beginTileInput.
void tileInputRows(const float *x, std::size_t tokenBegin, std::size_t tokenEnd,
                   PreparedInput &out);
// Rows [row, row + rows) of the matrix (`rows` a multiple of tileRows; rows from `valid` on
// zero) over inputs [from, from + depth) (`depth` a multiple of tileInputs; inputs past the
// matrix's columns zero) as tiles of bf16 pairs: tile i holds for each pair of inputs k its 16
// rows' two inputs side by side, high[(i * depth / 2 + k / 2) * 32 + (r % 16) * 2 + k % 2].
// With `low`, each weight's remainder as a second bf16.
void packTilePanel(const Matrix &m, std::size_t row, std::size_t rows, std::size_t valid,
                   std::size_t from, std::size_t depth, std::uint16_t *high, std::uint16_t *low);
// Whether the matrix's weights are bf16 exactly (dense bf16), so that a split product needs
// no remainder of them.
[[nodiscard]] bool weightsExactInBf16(const Matrix &m);

// matmulRows over tile inputs on the matrix units; only once matrixUnitsUsable.
void tileMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                    std::size_t rowEnd, float *y, std::size_t ldy);
// A product over tile inputs, as tileMatmulRows takes them.
using TileProduct = void (*)(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                             std::size_t rowEnd, float *y, std::size_t ldy);
// The check at first use: `product` on fixed problems (dense and quantised weights, both
// roundings, partial tiles, more inputs than a block) against the plain form, the largest error
// relative to the sum of the magnitudes of an output's terms; the units are used only when it
// stays within tileCheckTolerance.
[[nodiscard]] double tileCheckError(TileProduct product);
constexpr double tileCheckTolerance = 2e-5;

// The same product with every tile instruction done by plain code as the processor's manual
// describes it: the same tiles, loads, dot products and stores, on any processor (for tests).
void emulatedTileMatmulRows(const Matrix &matrix, const PreparedInput &input, std::size_t rowBegin,
                            std::size_t rowEnd, float *y, std::size_t ldy);

// Pseudo-random values in [-1, 1), the same on every run: the inputs of the checks at first use.
[[nodiscard]] std::vector<float> checkValues(std::size_t count, std::uint32_t seed);

// The widest vector targets (AVX-512) are checked once per process before any kernel runs:
// every public kernel calls checkVectorKernels first. vectorCheckError runs the check's fixed
// problems on the target chosen now: at most 1 when every result is within its tolerance.
void checkVectorKernels();
[[nodiscard]] double vectorCheckError();
// "none to check on this processor", "AVX3_DL checked at first use", or what failed.
[[nodiscard]] std::string vectorKernelsState();
// The check itself: the targets in `checked` the processor has, best first, each with `error`
// (at most 1 passes); one that fails is disabled and the next checked. Answers the state.
[[nodiscard]] std::string checkTargets(std::int64_t checked, double (*error)());

} // namespace zorva::local::kernels
