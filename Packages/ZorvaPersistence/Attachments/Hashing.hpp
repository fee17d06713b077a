#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorva::persistence {

// Content hashes of attachments and knowledge documents.
class Hashing final {
public:
    Hashing() = delete;

    // The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    [[nodiscard]] static std::string sha256(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::string sha256(std::string_view bytes);

    // Exactly 64 characters, each 0-9 or a-f. Every hash is checked with this before it names
    // a file, so no stored or supplied text can reach outside the attachment folder.
    [[nodiscard]] static bool isSHA256(std::string_view text) noexcept;
};

} // namespace zorva::persistence
