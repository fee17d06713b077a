/*
 * Writes tensors as one safetensors file that SafetensorsFile can read back. A first pass over the
 * tensors builds the JSON header with their offsets, and a second writes their bytes; both must
 * use the same order, or the offsets would point at the wrong data.
 */
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <fstream>

namespace zorva::local {

void writeSafetensors(const std::filesystem::path &path, const std::vector<TensorData> &tensors) {
    core::JSONValue header = core::JSONValue::Object{};
    std::uint64_t offset = 0;
    for (const auto &tensor : tensors) {
        core::JSONValue::Array shape;
        for (const auto dimension : tensor.shape) {
            shape.emplace_back(dimension);
        }
        // The range comes from the byte count, not from the shape. The caller must make the two
        // agree, because the reader refuses a tensor where they differ.
        const std::uint64_t end = offset + tensor.bytes.size();
        header.set(tensor.name, core::JSONValue::object(
                                    {{"dtype", std::string(dtypeName(tensor.dtype))},
                                     {"shape", core::JSONValue(std::move(shape))},
                                     {"data_offsets", core::JSONValue::array({offset, end})}}));
        offset = end;
    }
    std::string text = header.serialized();
    // Spaces are valid after JSON. A text of 61 bytes gets 3; the outer remainder turns 8 into 0
    // when the length already fits.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Taken after padding, since the data begins right behind the padded header.
    std::uint64_t length = text.size();
    char prefix[8];
    for (char &byte : prefix) {
        byte = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    out.write(prefix, 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const auto &tensor : tensors) {
        out.write(reinterpret_cast<const char *>(tensor.bytes.data()),
                  static_cast<std::streamsize>(tensor.bytes.size()));
    }
    // A failed open or write leaves the stream in a failed state, so this one test covers all the
    // steps above.
    if (!out.flush()) {
        throw core::ZorvaError::local("The weight file “" + path.filename().string() +
                                      "” cannot be written.");
    }
}

} // namespace zorva::local
