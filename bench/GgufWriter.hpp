#pragma once

// A writer of GGUF files (version 3, little-endian, tensors aligned to 32 bytes) for the
// benchmark models, with the two block types the benchmarks compare: Q4_0 and Q8_0.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::bench {

enum class GgmlType : std::uint32_t { f32 = 0, q4_0 = 2, q8_0 = 8 };

// Blocks of 32 weights along each row of `values` (a multiple of 32 long): an f16 scale and
// 16 bytes of 4-bit codes (element j in the low nibble of byte j, j + 16 in the high one),
// decoded as (code - 8) * scale; or an f16 scale and 32 signed bytes, decoded as code * scale.
[[nodiscard]] std::vector<std::byte> quantizeQ4_0(std::span<const float> values);
[[nodiscard]] std::vector<std::byte> quantizeQ8_0(std::span<const float> values);

class GgufWriter {
public:
    void add(std::string_view key, std::uint32_t value);
    void add(std::string_view key, float value);
    void add(std::string_view key, bool value);
    void add(std::string_view key, std::string_view value);
    void add(std::string_view key, const std::vector<std::string> &values);
    void add(std::string_view key, const std::vector<std::int32_t> &values);

    // `dims` innermost first (columns, then rows); `data` in the type's layout.
    void addTensor(std::string name, std::vector<std::uint64_t> dims, GgmlType type,
                   std::vector<std::byte> data);

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path &path) const;

private:
    struct Tensor {
        std::string name;
        std::vector<std::uint64_t> dims;
        GgmlType type;
        std::vector<std::byte> data;
    };

    void key(std::string_view name, std::uint32_t type);

    std::vector<std::byte> m_metadata;
    std::uint64_t m_keys = 0;
    std::vector<Tensor> m_tensors;
};

} // namespace zorva::bench
