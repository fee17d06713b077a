/*
 * Gathers text in a list of string blocks and joins them only when it is taken. Appending fills
 * the last block and borrows another when a piece does not fit; taking, destroying or assigning
 * over an object hands its blocks back to one pool for the process. A mutex guards that pool,
 * while an object's own blocks have no lock.
 */
#include "ZorvaProviders/ChatCompletions/ReplayBlocks.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace zorva::providers {
namespace {

struct Pool {
    std::mutex lock;
    std::vector<std::string> blocks;
    std::size_t bytes = 0;
};

Pool &pool() {
    static Pool shared;
    return shared;
}

// An empty string with room for `capacity` bytes, pooled when one is large enough.
std::string takeBlock(std::size_t capacity) {
    std::string block;
    {
        Pool &p = pool();
        const std::lock_guard guard(p.lock);
        const auto fits = std::find_if(p.blocks.rbegin(), p.blocks.rend(),
                                       [&](const auto &b) { return b.capacity() >= capacity; });
        if (fits != p.blocks.rend()) {
            block = std::move(*fits);
            // The base of a reverse iterator points one past its element, so it is advanced once
            // to erase the block just found.
            p.blocks.erase(std::next(fits).base());
            p.bytes -= block.capacity();
        }
    }
    block.clear();
    // Allocates only when the pool had no match, and does so after the lock is released.
    block.reserve(capacity);
    return block;
}

void giveBlock(std::string block) {
    block.clear();
    if (block.capacity() > ReplayBlocks::maximumBlock) {
        return;
    }
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    if (p.bytes + block.capacity() <= ReplayBlocks::poolBytes) {
        p.bytes += block.capacity();
        p.blocks.push_back(std::move(block));
    }
}

} // namespace

ReplayBlocks::ReplayBlocks(ReplayBlocks &&other) noexcept
    : m_blocks(std::exchange(other.m_blocks, {}))
    , m_length(std::exchange(other.m_length, 0)) {}

ReplayBlocks &ReplayBlocks::operator=(ReplayBlocks &&other) noexcept {
    if (this != &other) {
        release();
        m_blocks = std::exchange(other.m_blocks, {});
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

ReplayBlocks::~ReplayBlocks() {
    release();
}

void ReplayBlocks::append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < text.size()) {
        // A new block is as large as the text so far, within the bounds: 10000 bytes held give
        // 10000, 200000 give 65536. A longer piece gets a block of its own size, so no piece is
        // split.
        const auto block = std::clamp(m_length, minimumBlock, maximumBlock);
        m_blocks.push_back(takeBlock(std::max(block, text.size())));
    }
    m_blocks.back() += text;
    m_length += text.size();
}

std::string ReplayBlocks::take() {
    std::string joined;
    joined.reserve(m_length);
    for (const auto &block : m_blocks) {
        joined += block;
    }
    release();
    return joined;
}

void ReplayBlocks::release() {
    for (auto &block : m_blocks) {
        giveBlock(std::move(block));
    }
    m_blocks.clear();
    m_length = 0;
}

std::size_t ReplayBlocks::pooledBytes() {
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    return p.bytes;
}

} // namespace zorva::providers
