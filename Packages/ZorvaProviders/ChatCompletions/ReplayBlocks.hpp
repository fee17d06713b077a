#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::providers {

// The replay text of one response, kept in blocks joined once at the end. The blocks come from,
// and go back to, one bounded pool for the process, so a long stream writes into memory that
// earlier streams already touched instead of faulting in fresh pages every few kilobytes.
class ReplayBlocks {
public:
    // Blocks grow with the text between these bounds, so short answers keep little spare room.
    static constexpr std::size_t minimumBlock = 4096;
    static constexpr std::size_t maximumBlock = 65536;
    // The pool keeps at most this much block capacity.
    static constexpr std::size_t poolBytes = std::size_t{1} << 20U;

    ReplayBlocks() = default;
    ReplayBlocks(const ReplayBlocks &) = delete;
    ReplayBlocks &operator=(const ReplayBlocks &) = delete;
    ReplayBlocks(ReplayBlocks &&other) noexcept;
    ReplayBlocks &operator=(ReplayBlocks &&other) noexcept;
    ~ReplayBlocks();

    void append(std::string_view text);
    [[nodiscard]] std::size_t size() const { return m_length; }
    [[nodiscard]] bool empty() const { return m_length == 0; }
    // The whole text; the blocks go back to the pool and this is empty again.
    [[nodiscard]] std::string take();

    // Block capacity the pool holds now.
    [[nodiscard]] static std::size_t pooledBytes();

private:
    void release();

    std::vector<std::string> m_blocks;
    std::size_t m_length = 0;
};

} // namespace zorva::providers
