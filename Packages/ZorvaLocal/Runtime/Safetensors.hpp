#pragma once

#include "ZorvaLocal/Runtime/DType.hpp"
#include "ZorvaLocal/Runtime/MappedFile.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zorva::local {

// One tensor inside a mapped weight file: its bytes were checked against the file.
struct TensorView {
    std::string name;
    DType dtype = DType::f32;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> bytes;

    [[nodiscard]] std::int64_t elementCount() const noexcept;
};

// The largest header accepted; real headers are a few megabytes at most.
inline constexpr std::uint64_t safetensorsMaxHeaderBytes = 100ull * 1024 * 1024;

// One safetensors file, mapped read-only. Every field of the header is checked before use:
// a broken file throws ZorvaError::local with a sentence naming the file and the fault.
class SafetensorsFile {
public:
    explicit SafetensorsFile(const std::filesystem::path &path);

    [[nodiscard]] const std::map<std::string, TensorView, std::less<>> &tensors() const noexcept {
        return m_tensors;
    }
    [[nodiscard]] std::size_t mappedBytes() const noexcept { return m_file.bytes().size(); }

private:
    MappedFile m_file;
    std::map<std::string, TensorView, std::less<>> m_tensors;
};

// The weights of a model folder: one model.safetensors, or the shards that
// model.safetensors.index.json lists, or else every *.safetensors file in the folder.
class WeightArchive {
public:
    explicit WeightArchive(const std::filesystem::path &folder);

    [[nodiscard]] const TensorView *find(std::string_view name) const;
    // Throws ZorvaError::local naming the tensor when it is absent.
    [[nodiscard]] const TensorView &require(std::string_view name) const;
    [[nodiscard]] std::size_t mappedBytes() const noexcept;
    [[nodiscard]] std::size_t tensorCount() const noexcept { return m_index.size(); }

private:
    std::vector<std::unique_ptr<SafetensorsFile>> m_files;
    std::map<std::string, const TensorView *, std::less<>> m_index;
};

} // namespace zorva::local
