#include "ZorvaLocal/Runtime/Model/KVCache.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

constexpr std::size_t growthStep = 256;

} // namespace

KVCache::KVCache(std::size_t layers, std::size_t rowFloats,
                 std::shared_ptr<MemoryAccounting> memory)
    : m_rowFloats(rowFloats)
    , m_keys(layers)
    , m_values(layers)
    , m_memory(std::move(memory)) {}

KVCache::~KVCache() {
    m_memory->removeActive(byteCount());
}

std::int64_t KVCache::byteCount() const noexcept {
    return static_cast<std::int64_t>(2 * m_keys.size() * m_capacity * m_rowFloats * sizeof(float));
}

void KVCache::reserve(std::size_t count) {
    const std::size_t needed = m_tokens.size() + count;
    if (needed <= m_capacity) {
        return;
    }
    const std::size_t capacity = (needed + growthStep - 1) / growthStep * growthStep;
    const std::int64_t before = byteCount();
    for (std::size_t layer = 0; layer < m_keys.size(); ++layer) {
        m_keys[layer].resize(capacity * m_rowFloats);
        m_values[layer].resize(capacity * m_rowFloats);
    }
    m_capacity = capacity;
    m_memory->addActive(byteCount() - before);
}

void KVCache::truncate(std::size_t length) {
    m_tokens.resize(std::min(length, m_tokens.size()));
}

void KVCache::appendTokens(const std::int32_t *tokens, std::size_t count) {
    m_tokens.insert(m_tokens.end(), tokens, tokens + count);
}

} // namespace zorva::local
