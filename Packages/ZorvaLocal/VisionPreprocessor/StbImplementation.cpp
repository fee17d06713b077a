// The one translation unit that compiles the stb libraries: decoding of the formats that have no
// other decoder here, PNG/JPEG/BMP writing and TrueType rasterising.
#include "ZorvaLocal/VisionPreprocessor/StbAllocation.hpp"

#include <cstdlib>

namespace zorva::local::decoding {

namespace {

thread_local std::size_t blockLimit = 0; // 0: none

} // namespace

StbBlockLimit::StbBlockLimit(std::size_t bytes)
    : m_previous(blockLimit) {
    blockLimit = bytes;
}

StbBlockLimit::~StbBlockLimit() {
    blockLimit = m_previous;
}

void *stbAllocate(std::size_t size) {
    return blockLimit != 0 && size > blockLimit ? nullptr : std::malloc(size);
}

void *stbReallocate(void *block, std::size_t size) {
    return blockLimit != 0 && size > blockLimit ? nullptr : std::realloc(block, size);
}

} // namespace zorva::local::decoding

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS (1 << 16)
#define STBI_MALLOC(size) zorva::local::decoding::stbAllocate(size)
#define STBI_REALLOC(block, size) zorva::local::decoding::stbReallocate(block, size)
#define STBI_FREE(block) std::free(block)
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
