#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace zorva::local {

// Content digests of model files on disk, read one 4 MiB chunk at a time.
struct FileDigest {
    static constexpr std::size_t chunkBytes = 4'194'304;

    // The SHA-256 as 64 lowercase hexadecimal digits. `shouldContinue` is asked before each
    // non-empty chunk is hashed; false throws core::CancellationError. A link at the path is
    // not followed; a missing file, a link or a folder throws std::filesystem::filesystem_error,
    // as does a failed read.
    [[nodiscard]] static std::string sha256(const std::filesystem::path &file,
                                            const std::function<bool()> &shouldContinue);
    // The git blob object identifier (SHA-1 of "blob <size>\0" and the content) as 40 lowercase
    // hexadecimal digits; read to the end, no stop.
    [[nodiscard]] static std::string gitBlobSHA1(const std::filesystem::path &file);
};

} // namespace zorva::local
