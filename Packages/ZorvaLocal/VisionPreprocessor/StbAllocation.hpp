#pragma once

#include <cstddef>

namespace zorva::local::decoding {

// While it lives, the stb decoder on this thread gets no block larger than `bytes`: the file's
// header bounds what a real image needs, and inflated data past that (a decompression bomb)
// fails instead of growing.
class StbBlockLimit {
public:
    explicit StbBlockLimit(std::size_t bytes);
    ~StbBlockLimit();
    StbBlockLimit(const StbBlockLimit &) = delete;
    StbBlockLimit &operator=(const StbBlockLimit &) = delete;

private:
    std::size_t m_previous;
};

// The stb decoder's allocator, under the limit of this thread.
[[nodiscard]] void *stbAllocate(std::size_t size);
[[nodiscard]] void *stbReallocate(void *block, std::size_t size);

} // namespace zorva::local::decoding
