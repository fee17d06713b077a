#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace zorva::local {

// A whole file of a model folder mapped read-only into memory, opened without following a
// symbolic link; the mapping lives as long as the object.
class MappedFile {
public:
    // Throws ZorvaError::local naming the file when it cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path &path);
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    ~MappedFile();

    [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {m_data, m_size}; }

private:
    const std::byte *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace zorva::local
