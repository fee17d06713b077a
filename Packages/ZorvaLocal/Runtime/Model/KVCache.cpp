/*
 * Stores the per-layer rows of a session and charges their bytes to the shared accounting. A pass
 * calls reserve() before rows are written and appendTokens() to count the positions as held;
 * appending does not make room for rows. Growing may move the buffers, so pointers from keys(),
 * values() or convInput() must be fetched again after reserve().
 */
#include "ZorvaLocal/Runtime/Model/KVCache.hpp"

#include <algorithm>

namespace zorva::local {

namespace {

constexpr std::size_t growthStep = 256;

} // namespace

// The later members read m_shape, not the moved-from parameter, which works because m_shape is
// declared first.
KVCache::KVCache(Shape shape, std::shared_ptr<MemoryAccounting> memory)
    : m_shape(std::move(shape))
    , m_elementBytes(dtypeSize(m_shape.elements))
    , m_keys(m_shape.rowFloats.size())
    , m_values(m_shape.rowFloats.size())
    , m_conv(m_shape.convFloats.size())
    , m_memory(std::move(memory)) {}

KVCache::KVCache(std::size_t layers, std::size_t rowFloats,
                 std::shared_ptr<MemoryAccounting> memory, DType elements)
    : KVCache(Shape{std::vector<std::size_t>(layers, rowFloats), {}, 0, elements},
              std::move(memory)) {}

// Gives back exactly what reserve() added, since the buffers change size nowhere else.
KVCache::~KVCache() {
    m_memory->removeActive(byteCount());
}

std::int64_t KVCache::byteCount() const noexcept {
    std::size_t bytes = 0;
    for (std::size_t layer = 0; layer < m_keys.size(); ++layer) {
        bytes += m_keys[layer].size() + m_values[layer].size();
    }
    for (const auto &rows : m_conv) {
        bytes += rows.size() * sizeof(float);
    }
    return static_cast<std::int64_t>(bytes);
}

void KVCache::reserve(std::size_t count) {
    const std::size_t needed = m_tokens.size() + count;
    if (needed <= m_capacity) {
        return;
    }
    // Rounded up to whole steps: 250 held and 10 more need 260, which gives 512.
    const std::size_t capacity = (needed + growthStep - 1) / growthStep * growthStep;
    const std::int64_t before = byteCount();
    for (std::size_t layer = 0; layer < m_keys.size(); ++layer) {
        m_keys[layer].resize(capacity * m_shape.rowFloats[layer] * m_elementBytes);
        m_values[layer].resize(capacity * m_shape.rowFloats[layer] * m_elementBytes);
    }
    // While the ring is smaller than the window every held position sits at its own index, so
    // growing it keeps them in place.
    const std::size_t ring = std::min(capacity, convWindow);
    if (ring > m_convRing) {
        for (std::size_t layer = 0; layer < m_conv.size(); ++layer) {
            m_conv[layer].resize(ring * m_shape.convFloats[layer]);
        }
        m_convRing = ring;
    }
    m_capacity = capacity;
    m_memory->addActive(byteCount() - before);
}

std::size_t KVCache::truncate(std::size_t length) {
    length = std::min(length, m_tokens.size());
    // Attention rows exist for each held position, so a cache without convolutions can be cut
    // anywhere. With 3000 tokens, a ring of 2048 and a history of 2, the oldest input held is 952:
    // cutting to 954 works, cutting to 953 drops everything.
    const bool convolves = std::any_of(m_shape.convFloats.begin(), m_shape.convFloats.end(),
                                       [](std::size_t floats) { return floats != 0; });
    if (convolves && length < m_tokens.size()) {
        // The oldest position still held must reach the inputs before `length`.
        const std::size_t oldestHeld =
            m_tokens.size() > m_convRing ? m_tokens.size() - m_convRing : 0;
        const std::size_t oldestNeeded =
            length > m_shape.convHistory ? length - m_shape.convHistory : 0;
        if (oldestNeeded < oldestHeld) {
            length = 0;
        }
    }
    // The row buffers keep their size, so the accounted bytes stay the same and later tokens
    // overwrite the rows.
    m_tokens.resize(length);
    m_positionEnds.resize(length);
    return length;
}

void KVCache::appendTokens(const std::int32_t *tokens, const std::int64_t *ends,
                           std::size_t count) {
    m_tokens.insert(m_tokens.end(), tokens, tokens + count);
    m_positionEnds.insert(m_positionEnds.end(), ends, ends + count);
}

} // namespace zorva::local
