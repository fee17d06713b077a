#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorva::local {

// What a session keeps of every layer for the positions it has processed, with the token at
// each position so that a later prompt can reuse the common prefix: the keys and values of an
// attention layer (as f32 or, at half the bytes, f16 elements), and the recent inputs of a
// short-convolution layer.
class KVCache {
public:
    struct Shape {
        // Per layer: the floats of one key (and of one value); 0 for a layer without attention.
        std::vector<std::size_t> rowFloats;
        // Per layer: the floats of one convolution input; 0 for a layer without convolution.
        std::vector<std::size_t> convFloats;
        // The inputs before a position that a convolution reads (its kernel less one).
        std::size_t convHistory = 0;
        // The element type of keys and values: f32 or f16.
        DType elements = DType::f32;
    };

    // The inputs of a convolution kept, by position: a prefix further back is computed again.
    static constexpr std::size_t convWindow = 2048;

    KVCache(Shape shape, std::shared_ptr<MemoryAccounting> memory);
    // Every layer with attention over keys and values of `rowFloats` elements of `elements`.
    KVCache(std::size_t layers, std::size_t rowFloats, std::shared_ptr<MemoryAccounting> memory,
            DType elements = DType::f32);
    KVCache(const KVCache &) = delete;
    KVCache &operator=(const KVCache &) = delete;
    ~KVCache();

    [[nodiscard]] std::size_t length() const noexcept { return m_tokens.size(); }
    [[nodiscard]] const std::vector<std::int32_t> &tokens() const noexcept { return m_tokens; }
    // Room for `count` more positions; grows in steps and accounts the bytes.
    void reserve(std::size_t count);
    // Forgets every position from `length` on and returns the positions kept: none when the
    // convolution inputs just before `length` are no longer held.
    std::size_t truncate(std::size_t length);
    // `ends`: for each token, the rotary position after every position so far (the next
    // token's position when nothing else places it).
    void appendTokens(const std::int32_t *tokens, const std::int64_t *ends, std::size_t count);
    [[nodiscard]] std::int64_t nextPosition() const noexcept {
        return m_positionEnds.empty() ? 0 : m_positionEnds.back();
    }

    [[nodiscard]] DType elements() const noexcept { return m_shape.elements; }
    // The keys and values of `layer`, a row of rowFloats elements per position.
    [[nodiscard]] std::byte *keys(std::size_t layer) noexcept { return m_keys[layer].data(); }
    [[nodiscard]] std::byte *values(std::size_t layer) noexcept { return m_values[layer].data(); }
    // The convolution input of `layer` at `position`, held for the last convWindow positions.
    [[nodiscard]] float *convInput(std::size_t layer, std::size_t position) noexcept {
        return m_conv[layer].data() + (position % m_convRing) * m_shape.convFloats[layer];
    }
    [[nodiscard]] std::int64_t byteCount() const noexcept;

private:
    Shape m_shape;
    std::size_t m_capacity = 0;
    std::size_t m_convRing = 1; // positions the convolution rows hold: min(capacity, window)
    std::size_t m_elementBytes;
    std::vector<std::vector<std::byte>> m_keys;
    std::vector<std::vector<std::byte>> m_values;
    std::vector<std::vector<float>> m_conv;
    std::vector<std::int32_t> m_tokens;
    std::vector<std::int64_t> m_positionEnds;
    std::shared_ptr<MemoryAccounting> m_memory;
};

} // namespace zorva::local
