#include "ZorvaPersistence/Support/FloatBlob.hpp"

#include <cstring>

namespace zorva::persistence {

std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob) {
    std::vector<float> out(blob.size() / sizeof(float));
    if (!out.empty()) {
        std::memcpy(out.data(), blob.data(), out.size() * sizeof(float));
    }
    return out;
}

Blob blobFromFloats(std::span<const float> values) {
    Blob out(values.size() * sizeof(float));
    if (!out.empty()) {
        std::memcpy(out.data(), values.data(), out.size());
    }
    return out;
}

} // namespace zorva::persistence
