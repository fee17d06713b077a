#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorva::local {

// A tensor to write: raw little-endian element bytes.
struct TensorData {
    std::string name;
    DType dtype = DType::f32;
    std::vector<std::int64_t> shape;
    std::vector<std::byte> bytes;
};

// Writes a safetensors file (header padded to 8 bytes, tensors in the given order), for test
// and benchmark model folders. Throws ZorvaError::local when the file cannot be written.
void writeSafetensors(const std::filesystem::path &path, const std::vector<TensorData> &tensors);

} // namespace zorva::local
