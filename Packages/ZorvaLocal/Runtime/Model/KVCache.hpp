#pragma once

#include "ZorvaLocal/Runtime/MemoryAccounting.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorva::local {

// The keys and values of every layer for the positions a session has processed, with the
// token at each position so that a later prompt can reuse the common prefix.
class KVCache {
public:
    KVCache(std::size_t layers, std::size_t rowFloats, std::shared_ptr<MemoryAccounting> memory);
    KVCache(const KVCache &) = delete;
    KVCache &operator=(const KVCache &) = delete;
    ~KVCache();

    [[nodiscard]] std::size_t length() const noexcept { return m_tokens.size(); }
    [[nodiscard]] const std::vector<std::int32_t> &tokens() const noexcept { return m_tokens; }
    // Room for `count` more positions; grows in steps and accounts the bytes.
    void reserve(std::size_t count);
    // Forgets every position from `length` on.
    void truncate(std::size_t length);
    void appendTokens(const std::int32_t *tokens, std::size_t count);

    [[nodiscard]] float *keys(std::size_t layer) noexcept { return m_keys[layer].data(); }
    [[nodiscard]] float *values(std::size_t layer) noexcept { return m_values[layer].data(); }
    [[nodiscard]] std::size_t rowFloats() const noexcept { return m_rowFloats; }
    [[nodiscard]] std::int64_t byteCount() const noexcept;

private:
    std::size_t m_rowFloats;
    std::size_t m_capacity = 0;
    std::vector<std::vector<float>> m_keys;
    std::vector<std::vector<float>> m_values;
    std::vector<std::int32_t> m_tokens;
    std::shared_ptr<MemoryAccounting> m_memory;
};

} // namespace zorva::local
