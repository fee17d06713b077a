/*
 * Packs float weights into 32-value blocks and assembles metadata and tensors into one GGUF file.
 * Metadata is encoded to bytes as each key is added, while tensors are held until write, which
 * lists them all with their offsets before any tensor data. Keys and tensors may therefore be
 * added in any interleaving, and each group keeps its insertion order. The quantizers stand apart:
 * their result is handed to addTensor as finished data.
 */
#include "GgufWriter.hpp"

#include "ZorvaLocal/Runtime/Half.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zorva::bench {
namespace {

constexpr std::size_t alignment = 32;
constexpr std::size_t blockSize = 32;

enum ValueType : std::uint32_t {
    uint32Value = 4,
    int32Value = 5,
    float32Value = 6,
    boolValue = 7,
    stringValue = 8,
    arrayValue = 9,
};

template <class T>
void append(std::vector<std::byte> &out, T value) {
    // Copies the host's byte order at the exact width of T, so callers name T where the argument's
    // own type, such as size_t, need not have the width of the field.
    const auto *bytes = reinterpret_cast<const std::byte *>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void appendString(std::vector<std::byte> &out, std::string_view text) {
    append<std::uint64_t>(out, text.size());
    const auto *bytes = reinterpret_cast<const std::byte *>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

// Rounds up to a multiple of 32: 0 stays 0, 32 stays 32, 33 becomes 64.
std::size_t padded(std::size_t size) {
    return (size + alignment - 1) / alignment * alignment;
}

// Cuts the values into runs of 32. encode fills the codes from the block's third byte on, and the
// scale it returns goes into the first two bytes as a half. Empty input gives empty output.
template <class Encode>
std::vector<std::byte> blocks(std::span<const float> values, std::size_t blockBytes,
                              Encode encode) {
    if (values.size() % blockSize != 0) {
        throw std::invalid_argument("GGUF blocks take a multiple of 32 values");
    }
    std::vector<std::byte> out(values.size() / blockSize * blockBytes);
    for (std::size_t b = 0; b < values.size() / blockSize; ++b) {
        const float *x = values.data() + b * blockSize;
        std::byte *block = out.data() + b * blockBytes;
        float largest = 0; // the value of largest magnitude, with its sign
        for (std::size_t i = 0; i < blockSize; ++i) {
            if (std::abs(x[i]) > std::abs(largest)) {
                largest = x[i];
            }
        }
        const float scale = encode(x, largest, block + 2);
        const std::uint16_t half = local::floatToHalf(scale);
        std::memcpy(block, &half, sizeof half);
    }
    return out;
}

} // namespace

std::vector<std::byte> quantizeQ4_0(std::span<const float> values) {
    return blocks(values, 2 + blockSize / 2, [](const float *x, float largest, std::byte *codes) {
        // The largest magnitude maps to code 0, so the other side reaches 15 at most.
        const float scale = largest / -8.0f;
        // A block of zeros has scale 0; the inverse 0 then avoids a division by zero and gives
        // each value code 8, which decodes to 0.
        const float inverse = scale != 0 ? 1.0f / scale : 0.0f;
        const auto code = [&](float v) {
            // Adding 8.5 before the floor shifts by 8 and rounds to nearest. With largest -4 the
            // scale is 0.5, so -4 gives 0, 1 gives 10, and 4 gives 16, clamped to 15.
            return static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(std::floor(v * inverse + 8.5f)), 0, 15));
        };
        for (std::size_t j = 0; j < blockSize / 2; ++j) {
            codes[j] = static_cast<std::byte>(code(x[j]) | (code(x[j + blockSize / 2]) << 4));
        }
        return scale;
    });
}

std::vector<std::byte> quantizeQ8_0(std::span<const float> values) {
    return blocks(values, 2 + blockSize, [](const float *x, float largest, std::byte *codes) {
        const float scale = std::abs(largest) / 127.0f;
        const float inverse = scale != 0 ? 1.0f / scale : 0.0f;
        for (std::size_t j = 0; j < blockSize; ++j) {
            // With a largest magnitude of 2.54 the scale is 0.02, so 1 becomes 50 and -2.54
            // becomes -127; code -128 is not used.
            codes[j] = static_cast<std::byte>(static_cast<std::int8_t>(
                std::clamp(std::nearbyint(x[j] * inverse), -127.0f, 127.0f)));
        }
        return scale;
    });
}

// Starts an entry. The caller must append the value, encoded as `type`, straight after it, or a
// reader loses its place in all that follows.
void GgufWriter::key(std::string_view name, std::uint32_t type) {
    appendString(m_metadata, name);
    append(m_metadata, type);
    ++m_keys;
}

void GgufWriter::add(std::string_view name, std::uint32_t value) {
    key(name, uint32Value);
    append(m_metadata, value);
}

void GgufWriter::add(std::string_view name, float value) {
    key(name, float32Value);
    append(m_metadata, value);
}

void GgufWriter::add(std::string_view name, bool value) {
    key(name, boolValue);
    append<std::uint8_t>(m_metadata, value ? 1 : 0);
}

void GgufWriter::add(std::string_view name, std::string_view value) {
    key(name, stringValue);
    appendString(m_metadata, value);
}

void GgufWriter::add(std::string_view name, const std::vector<std::string> &values) {
    key(name, arrayValue);
    // An array is its element type, a 64-bit count and the bare elements; an empty one ends after
    // the count.
    append<std::uint32_t>(m_metadata, stringValue);
    append<std::uint64_t>(m_metadata, values.size());
    for (const auto &value : values) {
        appendString(m_metadata, value);
    }
}

void GgufWriter::add(std::string_view name, const std::vector<std::int32_t> &values) {
    key(name, arrayValue);
    append<std::uint32_t>(m_metadata, int32Value);
    append<std::uint64_t>(m_metadata, values.size());
    for (const auto value : values) {
        append(m_metadata, value);
    }
}

// The size of `data` alone sets the offsets in write, so it must already match `dims` and `type`.
void GgufWriter::addTensor(std::string name, std::vector<std::uint64_t> dims, GgmlType type,
                           std::vector<std::byte> data) {
    m_tensors.push_back({std::move(name), std::move(dims), type, std::move(data)});
}

void GgufWriter::write(const std::filesystem::path &path) const {
    std::vector<std::byte> head;
    append<std::uint32_t>(head, 0x46554747u); // "GGUF"
    append<std::uint32_t>(head, 3);
    append<std::uint64_t>(head, m_tensors.size());
    append<std::uint64_t>(head, m_keys);
    head.insert(head.end(), m_metadata.begin(), m_metadata.end());
    // Offsets count from the start of the tensor data, not of the file, and include padding:
    // tensors of 18, 34 and 18 bytes get 0, 32 and 96.
    std::uint64_t offset = 0;
    for (const auto &tensor : m_tensors) {
        appendString(head, tensor.name);
        append<std::uint32_t>(head, static_cast<std::uint32_t>(tensor.dims.size()));
        for (const auto dim : tensor.dims) {
            append(head, dim);
        }
        append(head, static_cast<std::uint32_t>(tensor.type));
        append(head, offset);
        offset += padded(tensor.data.size());
    }
    head.resize(padded(head.size()));
    const auto temporary = path.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const auto put = [&](const std::vector<std::byte> &bytes, std::size_t size) {
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            const std::vector<char> zeros(size - bytes.size(), 0);
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        };
        put(head, head.size());
        for (const auto &tensor : m_tensors) {
            put(tensor.data, padded(tensor.data.size()));
        }
        // Stream errors persist, so this one test covers the writes above as well as the flush.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    // The stream is closed by the end of its block before the rename. Until here `path` is
    // untouched, so a failed write leaves an earlier file whole.
    std::filesystem::rename(temporary, path);
}

} // namespace zorva::bench
