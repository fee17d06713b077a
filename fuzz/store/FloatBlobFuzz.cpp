// A stored embedding column: floor(n / 4) floats whose bit patterns write back unchanged.
#include "ZorvaPersistence/Support/FloatBlob.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Runs on every input, the empty one included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto floats = zorva::persistence::floatsFromBlob(std::span(data, size));
    if (floats.size() != size / 4) {
        __builtin_trap();
    }
    const auto blob = zorva::persistence::blobFromFloats(floats);
    // Up to three trailing bytes are dropped, so only the blob's own length is compared: 10 bytes
    // give 2 floats and 8 bytes. The empty test keeps null pointers from memcmp.
    if (blob.size() != floats.size() * 4 ||
        (!blob.empty() && std::memcmp(blob.data(), data, blob.size()) != 0)) {
        __builtin_trap();
    }
    return 0;
}
